#!/usr/bin/env bash
# scripts/uninstall.sh removes a manifest line's file only where the line
# leads once its links are resolved: a folder inside the install that is a
# link to a folder outside it (applications, or one of the install's own
# folders) leads the removal nowhere, while the files really inside go.
#
#   tests/scripts/uninstall_links_test.sh <scripts/uninstall.sh>
set -euo pipefail
uninstall=${1:?usage: uninstall_links_test.sh <uninstall.sh>}
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

fail=0
expect() { # <what> <test...>
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    fail=1
  fi
}

for data in default own; do
  home="$tmp/$data/home"
  outside="$tmp/$data/work"
  mkdir -p "$home/.local/lib/kivrel" "$home/.local/bin" "$outside/apps" "$outside/share"
  if [ "$data" = default ]; then
    data_home="$home/.local/share"
  else
    data_home="$tmp/$data/data"
  fi
  mkdir -p "$data_home/kivrel/help"
  # applications is the user's link to a folder of their own elsewhere (the
  # program's browser entry there is not the install's to take), and
  # so is a folder below the install's share.
  ln -s "$outside/apps" "$data_home/applications"
  ln -s "$outside/share" "$data_home/kivrel/sounds"
  for f in "$outside/apps/x.desktop" "$outside/apps/kivrel.desktop" \
    "$outside/apps/kivrel-download.desktop" "$outside/share/beep.wav"; do
    echo kept >"$f"
  done
  inside=("$home/.local/bin/kivrel" "$data_home/kivrel/help/index.htm")
  for f in "${inside[@]}"; do
    echo installed >"$f"
  done
  # A link the install put inside is removed itself, never what it names.
  ln -s "$outside/share/beep.wav" "$home/.local/bin/kivrel-link"
  inside+=("$home/.local/bin/kivrel-link")
  {
    printf '%s\n' "${inside[@]}"
    printf '%s\n' "$data_home/applications/x.desktop" "$data_home/applications/kivrel.desktop" \
      "$data_home/kivrel/sounds/beep.wav"
  } >"$home/.local/lib/kivrel/install_manifest.txt"

  env_args=(HOME="$home")
  [ "$data" = default ] || env_args+=(XDG_DATA_HOME="$data_home")
  env -u XDG_DATA_HOME "${env_args[@]}" bash "$uninstall" >"$tmp/$data.out" 2>&1 || {
    echo "FAILED: uninstall.sh ended with an error ($data data folder):" >&2
    cat "$tmp/$data.out" >&2
    fail=1
  }
  for f in "$outside/apps/x.desktop" "$outside/apps/kivrel.desktop" \
    "$outside/apps/kivrel-download.desktop" "$outside/share/beep.wav"; do
    expect "$f stays ($data data folder)" grep -qx kept "$f"
  done
  for f in "${inside[@]}"; do
    expect "$f is removed ($data data folder)" test ! -e "$f" -a ! -L "$f"
  done
  expect "the install's own folder goes ($data data folder)" test ! -e "$home/.local/lib/kivrel"
  expect "what stays outside is named ($data data folder)" \
    grep -q "Not removed (a link leads outside" "$tmp/$data.out"
  expect "the link applications stays ($data data folder)" test -L "$data_home/applications"
  expect "the link sounds stays ($data data folder)" test -L "$data_home/kivrel/sounds"
done
exit "$fail"
