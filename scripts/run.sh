#!/usr/bin/env bash
# Builds the engine and the program, installs it for the user
# (scripts/install.sh: under ~/.local, with its menu entry), then starts the
# installed program with the given arguments. The menu entry names the
# installed program, so it keeps working when this clone is moved or
# removed; scripts/uninstall.sh takes it all away again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# The menu entries and icons go where the desktop looks for them.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_DATADIR="${XDG_DATA_HOME:-$HOME/.local/share}" >/dev/null
# A parallel level the caller set (CMAKE_BUILD_PARALLEL_LEVEL) counts; else
# one job per core.
cmake --build build/release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

scripts/install.sh build/release

exec "$HOME/.local/bin/kivrel" "$@"
