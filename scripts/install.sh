#!/usr/bin/env bash
# Installs a built program for the user: the program and its library under
# ~/.local (bin, lib), its help, tips, sounds, machine-wide settings and
# initial data in ~/.local/share/kivrel, its menu entry, icons and
# file-manager actions under the user's data folder ($XDG_DATA_HOME, default
# ~/.local/share). Keeps the install manifest as
# ~/.local/lib/kivrel/install_manifest.txt for scripts/uninstall.sh.
#
#   scripts/install.sh <build folder>
set -euo pipefail
build=${1:?usage: scripts/install.sh <build folder>}

prefix="$HOME/.local"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
# A build configured with an absolute CMAKE_INSTALL_DATADIR (scripts/run.sh
# gives it $XDG_DATA_HOME) puts its data there; else it goes to
# ~/.local/share.
cmake --install "$build" --prefix "$prefix" >/dev/null
mkdir -p "$prefix/lib/kivrel"
install -m 0644 "$build/install_manifest.txt" "$prefix/lib/kivrel/install_manifest.txt"

if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$data_home/applications" >/dev/null 2>&1 || true
fi
if command -v gtk-update-icon-cache >/dev/null; then
  gtk-update-icon-cache -q -t "$data_home/icons/hicolor" >/dev/null 2>&1 || true
fi
