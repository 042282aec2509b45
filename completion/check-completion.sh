#!/usr/bin/env bash
# Loads each program's bash completion into a non-interactive bash and checks
# what it offers for a table of command lines (the word being completed is
# the last one). Usage: check-completion.sh COMPLETION_DIR
set -uo pipefail
dir=$(cd "$1" && pwd)
failures=0

# complete PROGRAM WORDS... : prints the completions, one a line, sorted.
complete_line() {
  local program=$1
  shift
  bash --norc --noprofile -c '
    source "$1/$2" || exit 1
    registered=$(complete -p "$2") || exit 1
    function=${registered#*-F }
    function=${function%% *}
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort
  ' bash "$dir" "$program" "$program" "$@"
}

# expect PROGRAM "WORDS" "EXPECTED, blank-separated"
expect() {
  local program=$1 words=$2 expected got
  expected=$(tr ' ' '\n' <<<"$3" | sed '/^$/d' | LC_ALL=C sort)
  # shellcheck disable=SC2086
  read -r -a argv <<<"$words"
  [[ $words == *' ' || -z $words ]] && argv+=("")
  got=$(complete_line "$program" "${argv[@]}")
  if [[ "$got" != "$expected" ]]; then
    echo "FAIL: $program '$words': expected [${expected//$'\n'/ }], got [${got//$'\n'/ }]"
    failures=$((failures + 1))
  fi
}

# A new word: every option form, and help.
expect purgdir-dos "" '\? --help --version -c -c+ -c- -n -n+ -n- -t -t+ -t- -v -v+ -v- -w'
expect purgdir-dos "-v " '\? -c -c+ -c- -n -n+ -n- -t -t+ -t- -v -v+ -v- -w'
expect purgdir-dos "-t" '-t -t+ -t- -tc -tn -tv -tw'
expect purgdir-dos "-vt+" '-vt+ -vt+c -vt+n -vt+w'
expect purgdir-dos "-V" '-V -V+ -V- -Vc -Vn -Vt -Vw'
expect purgdir-dos "-c-" '-c- -c-n -c-t -c-v -c-w'
expect purgdir-dos "?" '\?'
expect purgdir-dos "-w" '-w -wc -wn -wt -wv'
expect purgdir-dos "-" '--help --version -c -c+ -c- -n -n+ -n- -t -t+ -t- -v -v+ -v- -w'
expect purgdir-dos "x" ''
# --help and --version stand alone: the first word only.
expect purgdir-dos "--" '--help --version'
expect purgdir-dos "--v" '--version'
expect purgdir-dos "-v --" ''
expect purgdir-dos "-v -" '-c -c+ -c- -n -n+ -n- -t -t+ -t- -v -v+ -v- -w'
expect purgdir-os2 "" '\? --help --version -c -n -v'
expect purgdir-os2 "-" '--help --version -c -n -v'
expect purgdir-os2 "--h" '--help'
expect purgdir-os2 "-n --" ''
expect purgdir-os2 "-n" '-n -nc -nv'
expect purgdir-os2 "-cnv" '-cnv'
expect purgdir-os2 "?" '\?'
expect purgdir-os2 "-c " '\? -c -n -v'

# The completion never offers a bare ? (the shell would expand it as a
# pattern in a directory holding a one-character name).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/a"
cd "$scratch"
expect purgdir-dos "" '\? --help --version -c -c+ -c- -n -n+ -n- -t -t+ -t- -v -v+ -v- -w'
cd - >/dev/null

if [[ $failures -ne 0 ]]; then
  echo "$failures completion check(s) failed"
  exit 1
fi
echo "completion: all checks passed"
