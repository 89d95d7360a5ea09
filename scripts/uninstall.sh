#!/usr/bin/env bash
# Removes what scripts/install.sh installed, as its install manifest lists
# it, then the folders the install made once they are empty, and the
# browser entries the program wrote for the user. The user's settings
# (~/.config/kivrel) and data ($XDG_DATA_HOME/kivrel, outside what the
# install put there) stay.
#
# Only files under the two folders the install writes to (~/.local and the
# user's data folder) are removed, whatever else the manifest lists: it is a
# plain text file, and a line such as ~/.local/../work/x must not delete the
# user's own file. Nor may a link on the way: where a folder of such a line
# (~/.local/share/applications, say) is a link to a folder elsewhere, the
# file it leads to is the user's, and stays.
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

# Whether $1 lies below one of the install's folders, read as it is written:
# absolute, with no "." or ".." part and no empty one.
under_install() {
  local path=$1 root
  case "$path/" in
    */./* | */../* | *//*) return 1 ;;
  esac
  for root in "$prefix" "$data_home"; do
    case "$path" in
      "$root"/?*) return 0 ;;
    esac
  done
  return 1
}

# The install's folders as they really are: ~/.local may itself be a link.
real_prefix=$(realpath -m -- "$prefix")
real_data_home=$(realpath -m -- "$data_home")

# Where $1 really is: its folder with every link on the way resolved, then
# its own name (a link the install put there is removed itself, never what
# it names). Fails when its folder is not there.
real_path() {
  local dir
  dir=$(realpath -e -- "$(dirname -- "$1")" 2>/dev/null) || return 1
  printf '%s/%s' "${dir%/}" "$(basename -- "$1")"
}

# Whether $1, read as it really is (real_path), lies below one of the
# install's folders.
really_under_install() {
  local real root
  real=$(real_path "$1") || return 1
  for root in "$real_prefix" "$real_data_home"; do
    case "$real" in
      "$root"/?*) return 0 ;;
    esac
  done
  return 1
}

# Removes the file or link $1 where it really is, when that is below the
# install's folders; true when it was taken away (or was not there).
remove_file() {
  local real
  if ! really_under_install "$1"; then
    # Nothing to say where the folder is not there at all: no file either.
    if real_path "$1" >/dev/null; then
      echo "Not removed (a link leads outside $prefix and $data_home): $1" >&2
    fi
    return 1
  fi
  real=$(real_path "$1")
  rm -f -- "$real"
}

# Folders that are the desktop's or the user's, not the install's: they stay
# even when empty.
keep_dir() {
  case "$1" in
    "$prefix" | "$prefix/bin" | "$prefix/lib" | "$prefix/share" | "$data_home" | \
      "$data_home/applications" | "$data_home/icons" | "$data_home/icons/hicolor" | "$HOME" | /)
      return 0 ;;
  esac
  return 1
}

dirs=()
while IFS= read -r file || [ -n "$file" ]; do
  [ -n "$file" ] || continue
  if ! under_install "$file"; then
    echo "Not removed (outside $prefix and $data_home): $file" >&2
    continue
  fi
  # Never a folder: the manifest lists files (and links).
  if [ -d "$file" ] && [ ! -L "$file" ]; then
    echo "Not removed (a folder): $file" >&2
    continue
  fi
  remove_file "$file" || continue
  dirs+=("$(dirname -- "$file")")
done <"$manifest"
for file in "$data_home/applications/kivrel-download.desktop" \
  "$data_home/applications/kivrel-register.desktop" "$manifest"; do
  remove_file "$file" || true
done
dirs+=("$prefix/lib/kivrel")

# The folders the files were in, deepest first, and their parents up to a
# folder that stays: each goes once nothing else is left in it.
for dir in "${dirs[@]}"; do
  while ! keep_dir "$dir" && under_install "$dir" && really_under_install "$dir" &&
    rmdir -- "$dir" 2>/dev/null; do
    dir=$(dirname -- "$dir")
  done
done

if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$data_home/applications" >/dev/null 2>&1 || true
fi
