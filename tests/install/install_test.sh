#!/usr/bin/env bash
# Installs the built program for a user whose home is a new temporary
# folder (scripts/install.sh), checks the layout, then uninstalls it
# (scripts/uninstall.sh) with a manifest that also names files outside the
# install, and checks that exactly the install is gone.
#
#   tests/install/install_test.sh <build folder> <source folder>
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
src=$(cd "${2:?source folder}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME"
prefix=$HOME/.local
share=$prefix/share
data=$share/kivrel
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# The files and folders under $1, one a line, sorted, relative to it.
tree() { (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort); }

"$src/scripts/install.sh" "$build"

# bin holds the program alone; its data is in share/kivrel.
[ "$(tree "$prefix/bin")" = kivrel ] || fail "bin holds: $(tree "$prefix/bin" | tr '\n' ' ')"
for f in kivrel.conf help/index.htm help/html/tip1.htm sounds/attn.wav sounds/reqdone.wav \
  sounds/reqerr.wav sounds/reqerrs.wav sounds/shutdown.wav data/ca-bundle.pem data/self.pem \
  data/kivrel.ds; do
  [ -f "$data/$f" ] || fail "not installed: share/kivrel/$f"
done
grep -qxF "MainExe=\"$prefix/bin/kivrel\"" "$data/kivrel.conf" ||
  fail "kivrel.conf names another program: $(cat "$data/kivrel.conf")"
grep -qxF "Data=\"$data/data\"" "$data/kivrel.conf" ||
  fail "kivrel.conf names another data folder: $(cat "$data/kivrel.conf")"
for f in applications/kivrel.desktop kio/servicemenus/kivrel-paste.desktop \
  nemo/actions/kivrel-paste.nemo_action "nautilus/scripts/Paste from Kivrel here" \
  icons/hicolor/48x48/apps/kivrel.png icons/hicolor/scalable/apps/kivrel.svg; do
  [ -f "$share/$f" ] || fail "not installed: share/$f"
done
grep -qxF "Exec=\"$prefix/bin/kivrel\"" "$share/applications/kivrel.desktop" ||
  fail "the menu entry starts another program"
# The key is made without the key generation's "..+++" in the build's output.
grep -q -- '-----BEGIN ENCRYPTED PRIVATE KEY-----' "$data/data/self.pem" ||
  fail "the installed key is not encrypted"

# What the user made and the program's own data stay; files outside the
# install stay whatever the manifest says.
echo kept >"$HOME/victim"
echo kept >"$tmp/outside"
mkdir -p "$HOME/work"
echo kept >"$HOME/work/mine"
echo kept >"$data/kivrel.ds"
manifest=$prefix/lib/kivrel/install_manifest.txt
{
  echo
  echo "$prefix/../victim"
  echo "$prefix/bin/../../work/mine"
  echo "$share/./../../victim"
  echo "$tmp/outside"
  echo "relative/victim"
  echo "$prefix/bin"
} >>"$manifest"
"$src/scripts/uninstall.sh" 2>"$tmp/said" || fail "uninstall.sh failed: $(cat "$tmp/said")"
for f in "$HOME/victim" "$HOME/work/mine" "$tmp/outside"; do
  [ -f "$f" ] || fail "uninstall.sh removed $f, outside the install"
done
grep -qF "Not removed (outside" "$tmp/said" || fail "uninstall.sh did not say what it left"
[ "$(tree "$data")" = kivrel.ds ] || fail "share/kivrel holds: $(tree "$data" | tr '\n' ' ')"
left=$(tree "$prefix" | grep -vE '^share/applications/(mimeinfo\.cache)?$|^share/icons/hicolor/icon-theme\.cache$' || true)
expected=$(printf '%s\n' bin lib share share/applications share/icons share/icons/hicolor \
  share/kivrel share/kivrel/kivrel.ds | LC_ALL=C sort)
[ "$left" = "$expected" ] || fail "left behind in ~/.local: $(echo "$left" | tr '\n' ' ')"

# A second install and uninstall with no data of the user's: share/kivrel
# goes too.
rm -f "$data/kivrel.ds"
"$src/scripts/install.sh" "$build"
"$src/scripts/uninstall.sh"
[ ! -e "$data" ] || fail "share/kivrel stayed: $(tree "$data" | tr '\n' ' ')"
[ ! -e "$share/kio" ] && [ ! -e "$share/nemo" ] && [ ! -e "$share/nautilus" ] ||
  fail "the file managers' folders stayed"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "install and uninstall: all checks passed"
