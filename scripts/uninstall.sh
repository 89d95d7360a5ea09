#!/usr/bin/env bash
# Removes what scripts/install.sh installed, as its install manifest lists
# it, and the browser entries the program wrote for the user. The user's
# settings (~/.config/kivrel) and data ($XDG_DATA_HOME/kivrel, outside its
# "data" folder) stay.
#
#   scripts/uninstall.sh
set -euo pipefail
prefix="$HOME/.local"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
manifest="$prefix/lib/kivrel/install_manifest.txt"
if [ ! -f "$manifest" ]; then
  echo "Kivrel is not installed for this user (no $manifest)." >&2
  exit 1
fi

while IFS= read -r file || [ -n "$file" ]; do
  [ -n "$file" ] || continue
  rm -f -- "$file"
  # The program's own folders go too once empty; shared ones
  # (applications, icons, bin) stay.
  dir=$(dirname -- "$file")
  while case "$dir" in */kivrel | */kivrel/* | "$prefix/bin/sounds" | "$prefix/bin/help"*) true ;;
    *) false ;; esac && rmdir -- "$dir" 2>/dev/null; do
    dir=$(dirname -- "$dir")
  done
done <"$manifest"
rm -f -- "$data_home/applications/kivrel-download.desktop" \
  "$data_home/applications/kivrel-register.desktop" "$manifest"
rmdir -- "$prefix/lib/kivrel" 2>/dev/null || true

if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$data_home/applications" >/dev/null 2>&1 || true
fi
