#!/usr/bin/env bash
# The bash completion of tervano, driven the way bash drives it: COMP_WORDS and COMP_CWORD set, the
# function called, COMPREPLY read. Commands, verbs, options, sync types, device folders, users, and
# the categories of a device image, which the completion asks the built command for.
#   CompletionTest.sh COMPLETION TERVANO_EXE
set -euo pipefail
# shellcheck disable=SC1090
. "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/palm" "$work/pda" "$work/notes.txt.d" "$work/prefix/drive_c/Pilot/Pat Example" "$work/prefix/drive_c/Pilot/Sam"
: >"$work/plain-file"
export TERVANO_PREFIX=$work/prefix
failed=0

# complete WORD... : the completions of the last word.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  _tervano
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || { echo "FAIL: tervano ${*:2}: got '$got', want '$want'" >&2; failed=1; }
}

expect "configure" tervano con
expect "demo desktop" tervano de
expect "--help --version" tervano --
expect "sync" tervano sy
expect "--listen" tervano sync --li
expect "--sync" tervano sync --device "$work/palm" --s
expect "desktop-to-handheld" tervano sync --device x --sync des
expect "$work/palm $work/pda $work/prefix" tervano handheld --device "$work/p"
expect "$work/palm" tervano sync --device "$work/pa"
expect "" tervano sync --device "$work/plain"  # folders only
expect "categories category" tervano handheld --device "$work/palm" cat
expect "hotsync" tervano handheld --device "$work/palm" hot
expect "" tervano desktop --user Sam hot
expect "archive" tervano desktop --file x.dat ar
expect "rename" tervano desktop category re
expect "--all" tervano handheld --device "$work/palm" list --a
expect "--trace" tervano handheld --device "$work/palm" hotsync --tr
expect "--private" tervano desktop add --pr
expect "--file" tervano desktop --fi
expect "--require-tls" tervano setup --maildir ~/Mail --req
expect "Pat Example Sam" tervano log --user ""
expect "Sam" tervano desktop --user S
expect "" tervano handheld --device "$work/palm" show 1
# Categories, read from a device image through the command the words name.
tervano=$2
"$tervano" handheld --device "$work/palm" init --user Pat >/dev/null
"$tervano" handheld --device "$work/palm" category add "Day trips" >/dev/null
expect "Business" "$tervano" handheld --device "$work/palm" move 4194305 Bu
expect "Day\\ trips" "$tervano" handheld --device "$work/palm" list --category D
expect "Business Day\\ trips Personal Unfiled" "$tervano" handheld --device "$work/palm" category delete ""
expect "" "$tervano" handheld --device "$work/palm" category rename Business ""
exit $failed
