#!/usr/bin/env bash
# Builds the Debian package both ways, in a build directory of its own:
# with CPack from a plain Release build with the hardening flags, and from
# the Debian source directory debian/ with dpkg-buildpackage -us -uc -b
# (debhelper and the CMake build, in a copy of the sources). Checks that
# the two carry the same files and say the same of themselves, and that
# cmake --install leaves out what belongs to the package alone (the lintian
# overrides). Then, for each package: checks it with lintian (any error or
# warning fails), installs it with dpkg, checks what it installed (both
# programs, both manual pages, which man renders without a warning, the
# bash completion, the copyright file, changelog and README, and each
# program answering its help request), writes the DOS configuration file
# beside the program as root, removes the package, purges it, and checks
# that nothing of it is left, the configuration file neither.
#
#   packaging/test-deb.sh [BUILD_DIR]     (default: build/deb)
#
# Needs root (or sudo) for dpkg, and cmake, g++, dpkg-dev, debhelper,
# file, man-db, lintian and bash-completion (tools/deps installs them all).
# Refuses to run when a package named purgdir is installed already, so that
# it never replaces or removes one that it did not install itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/deb}

fail() { echo "test-deb: FAIL: $*" >&2; exit 1; }
note() { echo "test-deb: $*"; }

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "dpkg needs root: run as root or install sudo"
  sudo="sudo"
fi
for tool in cmake cpack dpkg-shlibdeps dpkg-buildpackage dh file man lintian; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
if dpkg-query -W -f='${db:Status-Status}' purgdir 2>/dev/null | grep -qx installed; then
  fail "a package named purgdir is installed already; remove it first (dpkg -r purgdir)"
fi
[ ! -e /usr/bin/purgdir-dos.CFG ] || fail "/usr/bin/purgdir-dos.CFG exists already; the purge test would remove it"
mkdir -p "$build"
build=$(cd "$build" && pwd)

note "building the package with cpack in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPURGDIR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/purgdir_*.deb
(cd "$build" && cpack -G DEB) >"$build/cpack.log" 2>&1 || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
debs=("$build"/purgdir_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single purgdir_*.deb in $build"
cpack_deb=${debs[0]}
note "built $cpack_deb"

# dpkg-buildpackage builds in the source directory and writes the package
# beside it: a copy of the sources (the files git knows of, or would) in
# the build directory, so that the checkout stays as it is.
note "building the package with dpkg-buildpackage in $build/debian-build"
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
rm -rf "$build/debian-build"
source_copy="$build/debian-build/purgdir-$version"
mkdir -p "$source_copy"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard --deduplicate |
    while IFS= read -r -d '' f; do if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi; done |
    tar --null -T - -cf - | tar -C "$source_copy" -xf -
else
  tar --exclude=./build --exclude=./.git -cf - . | tar -C "$source_copy" -xf -
fi
(cd "$source_copy" && dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$build/dpkg-buildpackage.log" 2>&1 ||
  { tail -40 "$build/dpkg-buildpackage.log" >&2; fail "dpkg-buildpackage failed"; }
dh_deb=$(ls "$build/debian-build"/purgdir_"$version"_*.deb 2>/dev/null || true)
[ -n "$dh_deb" ] && [ -f "$dh_deb" ] || fail "dpkg-buildpackage made no purgdir_*.deb"
note "built $dh_deb"

# The same files (mode, owner and path; the programs' bytes differ with the
# build flags) and the same fields and maintainer script.
contents() { dpkg-deb -c "$1" | awk '{print $1, $2, $6}' | grep -vx 'drwxr-xr-x root/root ./'; }
fields() {
  dpkg-deb -f "$1" Package Version Architecture Maintainer Section Priority Description
  dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/(.*)//; s/ //g' | sort
  dpkg-deb -I "$1" postrm
}
diff <(contents "$cpack_deb") <(contents "$dh_deb") >"$build/contents.diff" ||
  { cat "$build/contents.diff" >&2; fail "the two packages hold different files (< cpack, > dpkg-buildpackage)"; }
diff <(fields "$cpack_deb" | grep -v '^$') <(fields "$dh_deb" | grep -v '^$') >"$build/fields.diff" ||
  { cat "$build/fields.diff" >&2; fail "the two packages say different things of themselves (< cpack, > dpkg-buildpackage)"; }
note "both packages hold the same files and fields"

# cmake --install, under any prefix, installs everything but what belongs to
# the package alone.
rm -rf "$build/install-check"
for prefix in /usr /usr/local; do
  DESTDIR="$build/install-check" cmake --install "$build" --prefix "$prefix" >/dev/null
done
if find "$build/install-check" -path '*lintian*' | grep -q .; then
  fail "cmake --install installs lintian overrides: $(find "$build/install-check" -path '*lintian*')"
fi
[ -f "$build/install-check/usr/local/share/doc/purgdir/README.md" ] || fail "cmake --install leaves out the README"
note "cmake --install installs no lintian overrides"

programs=(/usr/bin/purgdir-dos /usr/bin/purgdir-os2)
pages=(/usr/share/man/man1/purgdir-dos.1.gz /usr/share/man/man1/purgdir-os2.1.gz)
completions=(/usr/share/bash-completion/completions/purgdir-dos
             /usr/share/bash-completion/completions/purgdir-os2)
docs=(/usr/share/doc/purgdir/copyright /usr/share/doc/purgdir/changelog.gz
      /usr/share/doc/purgdir/README.md /usr/share/lintian/overrides/purgdir)
config=/usr/bin/purgdir-dos.CFG

installed=0
scratch=$(mktemp -d)
cleanup() {
  if [ "$installed" -eq 1 ]; then $sudo dpkg --purge purgdir >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Checks one package: lintian, install, what it installed, remove, purge.
check_package() {
  local deb=$1
  # lintian, pedantic and informational tags shown; an error or a warning
  # fails (the overrides in the package cover only what is meant).
  note "checking $deb with lintian"
  lintian_log="$deb.lintian.log"
  if ! lintian --fail-on error,warning -I --pedantic "$deb" >"$lintian_log" 2>&1; then
    cat "$lintian_log" >&2
    fail "lintian reports an error or a warning on $deb"
  fi
  grep -v "running with root privileges" "$lintian_log" || true
  note "lintian reports no error and no warning"

  control=$(dpkg-deb -f "$deb" Package Version Section Maintainer Depends)
  for field in "Package: purgdir" "Version: 2.02" "Section: utils" "Maintainer: " "Depends: .*libc6"; do
    grep -q "^$field" <<<"$control" || fail "control field '$field' missing:"$'\n'"$control"
  done

  # Minimal images tell dpkg to leave out manual pages and documentation;
  # ours must go in.
  note "installing"
  $sudo dpkg --path-include='/usr/share/man/man1/purgdir-*' \
    --path-include='/usr/share/doc/purgdir/*' -i "$deb" >"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log" >&2; fail "dpkg -i failed"; }
  installed=1
  dpkg-query -W -f='${db:Status-Status}' purgdir | grep -qx installed || fail "purgdir is not installed after dpkg -i"

  for f in "${programs[@]}"; do
    [ -x "$f" ] || fail "$f is not installed as a program"
  done
  for f in "${pages[@]}" "${completions[@]}" "${docs[@]}"; do
    [ -f "$f" ] || fail "$f is not installed"
    dpkg -S "$f" >/dev/null 2>&1 || fail "$f does not belong to the package"
  done
  grep -q "^License: Expat" /usr/share/doc/purgdir/copyright || fail "the copyright file names no MIT (Expat) licence"
  zcat /usr/share/doc/purgdir/changelog.gz | head -1 | grep -q "^purgdir (2.02)" || fail "the changelog does not start with purgdir (2.02)"

  # The installed completion, as bash-completion loads it on first use.
  if [ -r /usr/share/bash-completion/bash_completion ]; then
    got=$(bash --norc --noprofile -c '
      source /usr/share/bash-completion/bash_completion
      __load_completion purgdir-os2 || exit 1
      COMP_WORDS=(purgdir-os2 -n); COMP_CWORD=1
      _purgdir_os2 purgdir-os2 -n purgdir-os2
      printf "%s " "${COMPREPLY[@]}"')
    [ "$got" = "-n -nc -nv " ] || fail "the installed completion of purgdir-os2 offers '$got' for -n"
    note "bash-completion loads the installed completion"
  fi

  # The pages, by file and by name, rendered as man shows them on an 80-column
  # terminal, in the C locale (ASCII) and in UTF-8; any warning fails.
  for locale in C C.UTF-8; do
    for page in "${pages[@]}" purgdir-dos purgdir-os2; do
      if [ "${page#/}" != "$page" ]; then args=(-l "$page"); else args=("$page"); fi
      LC_ALL=$locale MANWIDTH=80 MAN_KEEP_FORMATTING= man --warnings "${args[@]}" \
        >"$scratch/page.txt" 2>"$scratch/page.err" || fail "man ${args[*]} failed: $(cat "$scratch/page.err")"
      [ ! -s "$scratch/page.err" ] || fail "man ${args[*]} ($locale) warned:"$'\n'"$(cat "$scratch/page.err")"
      name=$(basename "$page" .1.gz)
      grep -q "^NAME" "$scratch/page.txt" || fail "man ${args[*]} shows no NAME section"
      grep -q "$name - " "$scratch/page.txt" || fail "man ${args[*]} does not show the name line of $name"
      if grep -q "@[A-Z0-9_]*@" "$scratch/page.txt"; then fail "man ${args[*]} shows an unfilled placeholder"; fi
    done
  done
  note "both pages render without warnings"

  # Each installed program once, harmlessly: the help request, in an empty
  # scratch directory that is the whole drive, with nothing to read.
  rm -rf "$scratch/drive"
  mkdir "$scratch/drive"
  run() {  # run PROGRAM ARGS... : prints the output, returns the exit code
    (cd "$scratch/drive" && env -u PURGDIR PURGDIR_ROOT="$scratch/drive" "$@" </dev/null 2>&1)
  }
  expect_run() {  # expect_run CODE TEXT PROGRAM ARGS...
    local code=$1 text=$2 out rc
    shift 2
    set +e
    out=$(run "$@")
    rc=$?
    set -e
    [ "$rc" -eq "$code" ] || fail "$* ended with $rc, not $code:"$'\n'"$out"
    grep -qF "$text" <<<"$out" || fail "$* did not write '$text':"$'\n'"$out"
    [ -z "$(ls -A "$scratch/drive")" ] || fail "$* left files in its directory: $(ls -A "$scratch/drive")"
  }
  expect_run 4 "PURGDIR Version 2.02" /usr/bin/purgdir-dos '?'
  expect_run 0 "PURGDIR Version 1.2" /usr/bin/purgdir-os2 '?'
  note "both installed programs answer their help request"

  # As root, purgdir-dos -w writes its configuration file beside the
  # program; it belongs to no package: dpkg -r leaves it, a purge removes it.
  set +e
  (cd "$scratch" && env -u PURGDIR -u PURGDIR_ROOT /usr/bin/purgdir-dos -w </dev/null >/dev/null 2>&1)
  rc=$?
  set -e
  [ "$rc" -eq 8 ] && [ -f "$config" ] || fail "purgdir-dos -w (exit $rc) wrote no $config"

  note "removing"
  $sudo dpkg -r purgdir >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -r failed"; }
  status=$(dpkg-query -W -f='${db:Status-Status}' purgdir 2>/dev/null || true)
  [ "$status" != installed ] || fail "purgdir is still installed after dpkg -r"
  for f in "${programs[@]}" "${pages[@]}" "${completions[@]}" "${docs[@]}"; do
    [ ! -e "$f" ] || fail "$f is still there after dpkg -r"
  done
  for page in purgdir-dos purgdir-os2; do
    if man -w "$page" >/dev/null 2>&1; then fail "man still finds $page after dpkg -r"; fi
  done
  [ -f "$config" ] || fail "dpkg -r removed $config, which only a purge removes"

  note "purging"
  $sudo dpkg --purge purgdir >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg --purge failed"; }
  installed=0
  status=$(dpkg-query -W -f='${db:Status-Status}' purgdir 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = not-installed ] || fail "purgdir is still $status after dpkg --purge"
  [ ! -e "$config" ] || fail "$config is still there after dpkg --purge"
  note "$deb installs, works, removes and purges cleanly"
}

check_package "$cpack_deb"
check_package "$dh_deb"
note "PASS: the package builds both ways, installs, works, removes and purges cleanly"
