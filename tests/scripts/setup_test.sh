#!/usr/bin/env bash
# scripts/setup.sh on a machine where nothing is installed, with stand-ins for dpkg-query,
# apt-get and sudo: the demo set leaves out what only the tests need, the test set has it,
# and without sudo a user who is not root is told what to do instead of "command not found".
#
#   setup_test.sh   (exit 77: skipped)
set -euo pipefail
setup=$(cd "$(dirname "$0")/../.." && pwd)/scripts/setup.sh
failures=0
fail() { echo "setup_test: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    if ! "${as_user[@]}" test -r "$setup"; then
        echo "setup_test: SKIPPED: nobody cannot read $setup" >&2
        exit 77
    fi
    chown 65534 "$work"
fi

# A PATH of our own: the few tools the script uses, and stand-ins that record what happens.
bin=$work/bin
mkdir "$bin"
for tool in dirname grep id cat; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
done
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"                    # nothing is installed
printf '#!/bin/sh\necho "$*" >>"%s/apt.log"\n' "$work" >"$bin/apt-get"
chmod 755 "$bin/dpkg-query" "$bin/apt-get"
bash_path=$(command -v bash)

run_setup() {  # ARGS...: output in $work/out, exit code in $code
    code=0
    "${as_user[@]}" env -i PATH="$bin" HOME="$work" "$bash_path" "$setup" "$@" --no-build \
        >"$work/out" 2>&1 || code=$?
}

# No sudo.
run_setup --demo
[ "$code" -eq 1 ] || fail "without sudo: exit code $code"
grep -q "sudo is not installed" "$work/out" || fail "without sudo: no reason given: $(cat "$work/out")"
grep -q "as root" "$work/out" || fail "without sudo: does not say to run it as root"
grep -q "command not found" "$work/out" && fail "without sudo: $(cat "$work/out")"
[ ! -e "$work/apt.log" ] || fail "without sudo: apt-get ran"

# With sudo: what each set installs.
printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
chmod 755 "$bin/sudo"
for set in demo test; do
    rm -f "$work/apt.log"
    run_setup --$set
    [ "$code" -eq 0 ] || fail "--$set: exit code $code: $(cat "$work/out")"
    installed=$(grep '^install' "$work/apt.log" 2>/dev/null || true)
    for package in qtbase5-dev xvfb trayer xdg-utils x11-xserver-utils; do
        [[ " $installed " == *" $package "* ]] || fail "--$set does not install $package"
    done
    for package in wine64 g++-mingw-w64-x86-64-posix clang; do
        if [ $set = demo ]; then
            [[ " $installed " != *" $package "* ]] || fail "--demo installs $package"
        else
            [[ " $installed " == *" $package "* ]] || fail "--test does not install $package"
        fi
    done
done

if ((failures)); then
    exit 1
fi
echo "setup_test: passed"
