#!/bin/sh
# Checks the manual pages with one tool and fails on any warning it gives.
#   check-pages.sh mandoc DIR   mandoc's lint at warning level
#   check-pages.sh groff DIR    groff's man macros with all warnings, for the
#                               terminal devices that man uses (ASCII, UTF-8)
# Exits 77 (skipped) when the tool is not installed.
set -u
tool=$1
dir=$2
command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed: skipped"; exit 77; }

status=0
for page in "$dir"/purgdir-dos.1 "$dir"/purgdir-os2.1; do
  case $tool in
    mandoc) out=$(mandoc -T lint -W warning "$page" 2>&1) ;;
    groff)  out=$(for dev in ascii utf8; do
                    groff -man -ww -z -T"$dev" "$page" 2>&1 || echo "groff -T$dev failed"
                  done) ;;
    *) echo "unknown tool: $tool"; exit 2 ;;
  esac
  if [ -n "$out" ]; then
    printf '%s:\n%s\n' "$page" "$out"
    status=1
  fi
done
exit $status
