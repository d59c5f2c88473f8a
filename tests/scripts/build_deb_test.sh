#!/usr/bin/env bash
# scripts/build-deb.sh's refusals, on a throw-away repository holding the script: a tree with
# changes that are not committed is refused before anything is built or installed, and a
# missing tool is named with its Debian package, installed where root (here a stand-in sudo)
# allows, and otherwise reported instead of "command not found".
#
#   build_deb_test.sh   (exit 77: skipped)
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/build-deb.sh
failures=0
fail() { echo "build_deb_test: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-build-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    if ! "${as_user[@]}" test -r "$script"; then
        echo "build_deb_test: SKIPPED: nobody cannot read $script" >&2
        exit 77
    fi
fi

repo=$work/repo
mkdir -p "$repo/scripts"
cp "$script" "$repo/scripts/"
echo one >"$repo/tracked.txt"
git_in_repo() { git -C "$repo" -c user.name=test -c user.email=test@localhost "$@"; }
git_in_repo init -q
git_in_repo add -A
git_in_repo commit -qm "the script"
chown -R 65534 "$work" 2>/dev/null || true

# A PATH of our own: git and the few tools the script uses, and stand-ins that record what
# happens. dpkg-buildpackage, dpkg-checkbuilddeps and dh are left out.
bin=$work/bin
mkdir "$bin"
for tool in dirname git id sort head env nproc cat; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
done
printf '#!/bin/sh\necho "$*" >>"%s/apt.log"\n' "$work" >"$bin/apt-get"
chmod 755 "$bin/apt-get"
bash_path=$(command -v bash)
as_test_user() { "${as_user[@]}" env HOME="$work" "$@"; }

run_build_deb() {  # output in $work/out, exit code in $code
    code=0
    "${as_user[@]}" env -i PATH="$bin" HOME="$work" "$bash_path" "$repo/scripts/build-deb.sh" \
        "$work/out-dir" >"$work/out" 2>&1 || code=$?
}

# Changes that are not committed, of each kind: the tree is refused and nothing is installed
# or built, although tools are missing too.
for change in modified staged untracked; do
    rm -f "$work/apt.log"
    case $change in
        modified) echo two >"$repo/tracked.txt" ;;
        staged) echo two >"$repo/tracked.txt" && as_test_user git -C "$repo" add tracked.txt ;;
        untracked) echo new >"$repo/new.txt" ;;
    esac
    run_build_deb
    [ "$code" -eq 1 ] || fail "$change: exit code $code"
    grep -q "not committed" "$work/out" || fail "$change: no reason given: $(cat "$work/out")"
    grep -Eq "tracked.txt|new.txt" "$work/out" || fail "$change: the changed file is not named"
    [ ! -e "$work/apt.log" ] || fail "$change: apt-get ran"
    [ ! -e "$work/out-dir" ] || fail "$change: the build started"
    as_test_user git -C "$repo" reset -q --hard
    rm -f "$repo/new.txt"
done

# Missing tools and no way to root: each is named with its package; nothing is installed.
run_build_deb
[ "$code" -eq 1 ] || fail "no sudo: exit code $code"
for named in "dpkg-buildpackage (Debian package dpkg-dev)" "dh (Debian package debhelper)"; do
    grep -qF "$named" "$work/out" || fail "no sudo: '$named' not said: $(cat "$work/out")"
done
grep -q "needs root" "$work/out" || fail "no sudo: does not say that installing needs root"
grep -q "command not found" "$work/out" && fail "no sudo: $(cat "$work/out")"
[ ! -e "$work/apt.log" ] || fail "no sudo: apt-get ran"

# With sudo: the packages are installed, once each; a tool still missing afterwards (the
# stand-in installs nothing) stops the script with its name.
printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
chmod 755 "$bin/sudo"
run_build_deb
[ "$code" -eq 1 ] || fail "with sudo: exit code $code"
installed=$(grep '^-y -qq --no-install-recommends install' "$work/apt.log" 2>/dev/null || true)
[ "$installed" = "-y -qq --no-install-recommends install debhelper dpkg-dev" ] ||
    fail "with sudo: installed '$installed' ($(cat "$work/apt.log" 2>/dev/null))"
grep -q "is still missing after installing" "$work/out" ||
    fail "with sudo: no word on the tool still missing: $(cat "$work/out")"
[ ! -e "$work/out-dir" ] || fail "with sudo: the build started without its tools"

if ((failures)); then
    exit 1
fi
echo "build_deb_test: passed"
