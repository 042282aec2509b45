#!/bin/sh
# Checks the transcripts in the manual pages against the programs, so that
# the pages cannot drift from what the programs write:
#   - the block marked "transcript-begin help" is a command line ("$ PROGRAM
#     ARGS") and the whole output of that command, which is run in an empty
#     scratch directory that is the whole drive; the exit code must be the
#     one that the page's EXIT STATUS gives for it (EXPECTED_CODE);
#   - the block marked "transcript-begin run" starts with the same banner
#     (the four lines after its command line).
#   check-transcripts.sh PAGE PROGRAM EXPECTED_CODE
set -u
set -f  # the arguments of the page (such as ?) are no file patterns
page=$1
program=$2
expected_code=$3
name=$(basename "$page" .1)

# The text of a marked block, with the roff escapes that the pages use in
# examples turned back into the characters they stand for.
block() {
  awk -v mark="$1" '
    $0 == ".\\\" transcript-begin " mark { inside = 1; next }
    inside && $0 == ".\\\" transcript-end" { exit }
    inside && $0 != ".EX" && $0 != ".EE" { print }
  ' "$page" | perl -pe 's/\\(e|-|&|f[BRI]|\(aq)/$1 eq "e" ? "\\" : $1 eq "-" ? "-" : $1 eq "(aq" ? "\x27" : ""/ge'
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/drive"
status=0

block help >"$scratch/help.page"
command=$(head -n 1 "$scratch/help.page")
case $command in
  "\$ $name "*) args=${command#"\$ $name "} ;;
  *) echo "$page: the help transcript does not start with \"\$ $name ...\": $command"; exit 1 ;;
esac
tail -n +2 "$scratch/help.page" >"$scratch/help.expected"
# The page's arguments, split and unquoted as the shell would (the page
# quotes the ? as a user must); no pattern is expanded.
eval "set -- $args"
(cd "$scratch/drive" && env -i PATH=/usr/bin:/bin PURGDIR_ROOT="$scratch/drive" \
   "$program" "$@" </dev/null >"$scratch/help.raw" 2>&1)
code=$?
tr -d '\r' <"$scratch/help.raw" >"$scratch/help.actual"
if ! cmp -s "$scratch/help.expected" "$scratch/help.actual"; then
  echo "$page: \"$name $args\" writes something else than its transcript (- page, + program):"
  diff -u "$scratch/help.expected" "$scratch/help.actual" | tail -n +3
  status=1
fi
if [ "$code" -ne "$expected_code" ]; then
  echo "$page: \"$name $args\" ended with $code, the page says $expected_code"
  status=1
fi

block run | sed -n 2,5p >"$scratch/run.banner"
head -n 4 "$scratch/help.expected" >"$scratch/help.banner"
if ! cmp -s "$scratch/help.banner" "$scratch/run.banner"; then
  echo "$page: the example run shows another banner than the help transcript:"
  diff -u "$scratch/help.banner" "$scratch/run.banner" | tail -n +3
  status=1
fi
exit $status
