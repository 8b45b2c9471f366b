#!/usr/bin/env bash
# varnel's bash completion (made by varnel-docs), sourced into this bash and called as
# bash calls it: COMP_WORDS and COMP_CWORD set, _varnel run, COMPREPLY checked, for a
# table of command lines in a folder of a few files.
#
#   bash tests/docs/completion-test.sh COMPLETION_FILE
set -uo pipefail
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch out.exr other.png 'with space.tif'
mkdir outputs
# shellcheck disable=SC1090
source "$completion" || { echo "completion: $completion does not source" >&2; exit 1; }
complete -p varnel | grep -q -- '-F _varnel' || { echo "completion: varnel is not completed by _varnel" >&2; exit 1; }

failures=0
# check "WHAT" EXPECTED -- WORD...: the words typed, the last one being completed
# (COMP_WORDS as bash splits them: "--opt=val" is three words), and the sorted,
# space-separated replies expected.
check() {
  local what=$1 expected=$2
  shift 3
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _varnel
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd ' ')
  if [ "$got" != "$expected" ]; then
    echo "completion: $what: [$*] gave '$got', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
}

check "an option's prefix" "--mask --mask-channel --mask-outputs" -- varnel --mask
check "a long option completed" "--invert-mask" -- varnel --inv
check "a combo control's entries" "HSV RGB" -- varnel --colorspace ''
check "a combo entry in any case" "HSV" -- varnel in.png --colorspace h
check "a checkbox's values" "off on" -- varnel --hue ''
check "after --option=" "off" -- varnel --red = of
check "--mask-channel's channels" "A B G R luminance" -- varnel --mask-channel ''
check "-d's types" "uint10 uint12 uint16 uint32 uint8" -- varnel -d uint
check "an output's own type" "half" -- varnel --highfreq-type h
check "--psd-type" "float uint16 uint8" -- varnel --psd-type ''
check "a file name after -o" "out.exr outputs" -- varnel in.png -o out
check "a file name with a space" "with space.tif" -- varnel in.png --lowfreq wi
check "a folder after --plugins" "outputs" -- varnel --plugins ''
check "nothing for a number" "" -- varnel --high ''
check "the input, or a subcommand" "serve" -- varnel se
check "an input file" "other.png out.exr outputs" -- varnel in.png -- o
check "serve's own option" "--listen" -- varnel serve --lis
check "serve takes the tool's options" "--blend --blue" -- varnel serve in.png --bl
check "serve has no --describe" "" -- varnel serve --desc
check "recombine's --input" "--input" -- varnel recombine --inp
check "recombine's --input takes a file" "other.png out.exr outputs" -- varnel recombine --input o
check "no --listen outside serve" "" -- varnel --lis
[ "$failures" = 0 ] || exit 1
echo "completion: every case completed as expected"
