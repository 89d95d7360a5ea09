#!/usr/bin/env bash
# Checks that the folders of the engine and of the program stay layers: a
# file includes headers of its own folder and of lower folders only, never of
# a higher one nor of a sibling on the same level. Lowest first:
#
#   engine/                         app/
#   foundation                      res
#   datasources                     menus
#   requests                        core
#   transfers, net    (siblings)    shell
#   local, ftp, http, ssh           dialogs
#                     (siblings)    props
#   root                            setup
#                                   browse
#                                   views, monitor   (siblings)
#                                   forward
#                                   startup
#
# A lower layer that must reach up calls an interface it declares and the
# upper layer implements (the informer accessor of foundation, the root
# interfaces of datasources and requests); it does not include the upper
# header. The program's application object is assembled in
# app/shell/kivrelapp.cpp and app/shell/kivrelmain.cpp, above every folder:
# those two files may include any of them.
#
# The includes that still go up are listed, each group with its reason: the
# engine's below, the program's in scripts/layers-app-up.txt. An entry that no
# longer matches an include fails too, so that a list only shrinks. A folder
# with sources that is missing from its order fails, so that a new folder is
# given its place.
#
# The program's widgets reach the engine through app/core/, the one folder
# that knows the engine but no widget. Every file of app/ outside core/ and
# res/ is a widget file here; those that still include an engine header
# themselves are listed in scripts/layers-app-engine.txt, which only shrinks
# as well: a widget file not on it that includes an engine header fails.
#
#   scripts/check-layers.sh               the check: exits 0 when every
#                                         include holds, 1 with one line per
#                                         offending include or stale entry
#   scripts/check-layers.sh --list-up     prints the program's includes that
#                                         go up today, in the format of
#                                         scripts/layers-app-up.txt
#   scripts/check-layers.sh --list-engine prints the widget files that
#                                         include engine headers today, in
#                                         the format of
#                                         scripts/layers-app-engine.txt
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-check}
case $mode in
  check | --list-up | --list-engine) ;;
  *)
    echo "usage: scripts/check-layers.sh [--list-up | --list-engine]" >&2
    exit 2
    ;;
esac

engine_order="foundation=0 datasources=1 requests=2 transfers=3 net=3
  local=4 ftp=4 http=4 ssh=4 root=5"
app_order="res=0 menus=1 core=2 shell=3 dialogs=4 props=5 setup=6 browse=7
  views=8 monitor=8 forward=9 startup=10"
app_top="app/shell/kivrelapp.cpp app/shell/kivrelmain.cpp"
app_up_list=scripts/layers-app-up.txt
app_engine_list=scripts/layers-app-engine.txt

# "<including file> <included header>", its reason in comment lines above it
engine_allowed=$(sed -e 's/[[:space:]]*#.*$//' -e '/^[[:space:]]*$/d' <<'EOF'
# None today. An entry looks like this:
# engine/datasources/kv_example.cpp net/kv_example.h
EOF
)

entries() { sed -e 's/[[:space:]]*#.*$//' -e '/^[[:space:]]*$/d' "$1"; }

# Every include of a folder-qualified header under $1, as "file:line:text".
includes() {
  grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z]+/' "$1" \
    --include='*.h' --include='*.cpp' || true
}

# Checks the includes of tree $1 against order $2, with the exceptions $3
# (one "file header" a line) and the files $4 that rank above every folder;
# the list's name $5 goes into the message of a stale entry. With $6 = list,
# prints the includes that go up as entries instead.
check_tree() {
  local tree=$1 order=$2 allowed=$3 top=$4 listname=$5 what=${6:-check}
  local fail=0 dir d
  if [ "$what" = check ]; then
    for dir in "$tree"/*/; do
      d=${dir%/}
      d=${d#"$tree"/}
      if ! grep -qwE "$d=[0-9]+" <<<"$order" &&
        [ -n "$(find "$dir" -name '*.h' -o -name '*.cpp' | head -1)" ]; then
        echo "$tree/$d: folder without a place in the layer order (scripts/check-layers.sh)"
        fail=1
      fi
    done
  fi
  includes "$tree" | awk -v ranks="$order" -v allowed="$allowed" -v top="$top" \
    -v listname="$listname" -v what="$what" '
    BEGIN {
      n = split(ranks, r, /[[:space:]]+/)
      for (i = 1; i <= n; i++) if (r[i] != "") { split(r[i], kv, "="); rank[kv[1]] = kv[2] }
      n = split(allowed, a, "\n")
      for (i = 1; i <= n; i++) if (a[i] != "") ok[a[i]] = 0
      n = split(top, t, " ")
      for (i = 1; i <= n; i++) above[t[i]] = 1
      bad = 0
    }
    {
      split($0, parts, ":"); file = parts[1]
      if (file in above) next
      match($0, /"[^"]+"/); header = substr($0, RSTART + 1, RLENGTH - 2)
      split(file, f, "/"); from = f[2]
      split(header, h, "/"); to = h[1]
      if (to == from || !(to in rank) || !(from in rank) || rank[to] < rank[from]) next
      if (what == "list") { print file " " header; next }
      if ((file " " header) in ok) { ok[file " " header] = 1; next }
      why = rank[to] == rank[from] ? "a sibling of" : "above"
      print file " includes " header ": " to " is " why " " from
      bad = 1
    }
    END {
      if (what == "list") exit 0
      for (e in ok) if (!ok[e]) {
        print "listed but no longer included (remove it from " listname "): " e
        bad = 1
      }
      exit bad
    }' || fail=1
  return "$fail"
}

# The widget files of app/ (outside core/ and res/) that include a header of
# an engine folder, one a line.
app_engine_includers() {
  local folders
  folders=$(tr -s ' \n' '\n\n' <<<"$engine_order" | sed -e 's/=.*//' -e '/^$/d' | paste -sd'|')
  grep -rlE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($folders)/" app \
    --include='*.h' --include='*.cpp' | grep -vE '^app/(core|res)/' | LC_ALL=C sort || true
}

case $mode in
  --list-up)
    check_tree app "$app_order" "" "$app_top" "" list | LC_ALL=C sort
    exit 0
    ;;
  --list-engine)
    app_engine_includers
    exit 0
    ;;
esac

fail=0
check_tree engine "$engine_order" "$engine_allowed" "" scripts/check-layers.sh || fail=1
check_tree app "$app_order" "$(entries "$app_up_list")" "$app_top" "$app_up_list" || fail=1

listed=$(entries "$app_engine_list" | LC_ALL=C sort)
found=$(app_engine_includers)
while read -r f; do
  [ -n "$f" ] || continue
  echo "$f includes an engine header: widgets reach the engine through app/core/"
  fail=1
done < <(LC_ALL=C comm -13 <(echo "$listed") <(echo "$found"))
while read -r f; do
  [ -n "$f" ] || continue
  echo "listed but no longer includes an engine header (remove it from $app_engine_list): $f"
  fail=1
done < <(LC_ALL=C comm -23 <(echo "$listed") <(echo "$found"))

if [ "$fail" -ne 0 ]; then
  echo "layer check: failed"
  exit 1
fi
echo "layer check: clean"
