#!/usr/bin/env bash
# CI step for the Debian package: builds it with scripts/build-deb.sh from a clean clone of
# the last commit, runs lintian on it, checks its file list, and installs it on a clean
# Debian 12 system made for the test (debootstrap --variant=minbase bookworm, in a folder
# entered with chroot, from the mirror this machine's apt uses):
#
#  1. `apt install ./package.deb` pulls its dependencies; the program from the menu entry's
#     Exec line starts on Xvfb as an ordinary user, says there is no tray, connects to the
#     simulated service and shows its tray icon once a tray host runs
#     (tests/packaging/deb_system_test.py); `apt remove` leaves none of its files but the
#     autostart entry, a configuration file, which then starts nothing; `apt purge` leaves
#     nothing in /etc;
#  2. on a second clean copy, the package installed over a build of the same commit with a
#     lower version upgrades it cleanly.
#
#   scripts/deb-tests.sh [NATIVE_BUILD_DIR]   (default: build; the simulator is built there)
#
# The base system is made once per machine and kept in ${VESK_DEB_CHROOT_CACHE:-~/.cache/vesk}
# (with the packages apt downloads for it); each run works on copies. Needs root (chroot).
set -euo pipefail
export LC_ALL=C  # one collation for the sorted lists compared below

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native_dir=${1:-"$here/build"}
jobs=${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}
cache=${VESK_DEB_CHROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk}
suite=bookworm
user=tester
start=$(date +%s)
stamp() { echo "deb-tests: $1 after $(($(date +%s) - start)) s"; }
failures=0
fail() { echo "deb-tests: FAILED: $*" >&2; failures=$((failures + 1)); }
die() {
    echo "deb-tests: $*" >&2
    exit 1
}

if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "needs root (it makes and enters a chroot); sudo is not installed"
    exec sudo --preserve-env=VESK_JOBS,VESK_DEB_CHROOT_CACHE,TMPDIR "$0" "$@"
fi
for tool in git lintian debootstrap unshare chroot Xvfb trayer xdotool python3; do
    command -v "$tool" >/dev/null || "$here/scripts/setup.sh" --no-build
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-deb-tests.XXXXXX")
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

# ---------------------------------------------------------------------------------------------
# The packages: this commit's, and the same with a lower version.

clone=$work/clone
git clone --quiet --no-local "$here" "$clone"
deb=$("$clone/scripts/build-deb.sh" "$work/current" | tail -n 1)
version=$(dpkg-deb --field "$deb" Version)
package=$(dpkg-deb --field "$deb" Package)
stamp "package $deb built ($(stat -c %s "$deb") bytes, installed size $(dpkg-deb --field \
    "$deb" Installed-Size) KiB)"

previous_version=0.9.9
git -C "$clone" -c user.name=deb-tests -c user.email=deb-tests@localhost \
    -c advice.detachedHead=false checkout --quiet -b previous
sed -i "s/^project(\([A-Za-z]*\) VERSION [0-9.]*/project(\1 VERSION $previous_version/" \
    "$clone/CMakeLists.txt"
sed -i "1s/(\([0-9.]*\)-/($previous_version-/" "$clone/debian/changelog"
git -C "$clone" -c user.name=deb-tests -c user.email=deb-tests@localhost commit --quiet -am \
    "Version $previous_version"
previous_deb=$("$clone/scripts/build-deb.sh" "$work/previous" | tail -n 1)
[ "$(dpkg-deb --field "$previous_deb" Version)" = "$previous_version-1" ] ||
    fail "the lower build is $(dpkg-deb --field "$previous_deb" Version)"
dpkg --compare-versions "$previous_version-1" lt "$version" ||
    fail "$previous_version-1 is not lower than $version"
stamp "package of version $previous_version built"

# ---------------------------------------------------------------------------------------------
# What the package is.

# lintian as an ordinary user (it says root is not for it): no error, no warning, and no
# informational tag that the package does not override with its reason.
dbgsym=$work/current/${package}-dbgsym_${version}_$(dpkg-deb --field "$deb" Architecture).deb
[ -f "$dbgsym" ] || fail "no debug symbol package $dbgsym"
if lintian_output=$(setpriv --reuid=65534 --regid=65534 --clear-groups -- env HOME=/nonexistent \
        lintian --display-info --pedantic --fail-on error,warning,info "$deb" "$dbgsym" 2>&1); then
    echo "deb-tests: lintian says: ${lintian_output:-nothing}"
else
    fail "lintian: $lintian_output"
fi

expected_files=(
    /etc/xdg/autostart/corvane-tessaly.desktop
    /usr/bin/VeskControlPanel
    /usr/share/applications/corvane-tessaly.desktop
    /usr/share/doc/corvane-tessaly/changelog.Debian.gz
    /usr/share/doc/corvane-tessaly/copyright
    /usr/share/icons/hicolor/scalable/apps/corvane-tessaly.svg
    /usr/share/lintian/overrides/corvane-tessaly
    /usr/share/man/man1/VeskControlPanel.1.gz
    /usr/share/metainfo/example.corvane.Tessaly.metainfo.xml
)
for size in 16 22 24 32 48 64 128 256 512; do
    expected_files+=("/usr/share/icons/hicolor/${size}x${size}/apps/corvane-tessaly.png")
done
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; /\/$/d' | sort)
expected=$(printf '%s\n' "${expected_files[@]}" | sort)
[ "$files" = "$expected" ] ||
    fail "the package's files differ from the list:$(diff <(echo "$expected") <(echo "$files") || true)"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = \
  /etc/xdg/autostart/corvane-tessaly.desktop ] || fail "the conffiles are not the autostart entry"

contents=$work/contents
dpkg-deb --extract "$deb" "$contents"
for entry in usr/share/applications etc/xdg/autostart; do
    output=$(desktop-file-validate "$contents/$entry/corvane-tessaly.desktop" 2>&1) && [ -z "$output" ] ||
        fail "$entry/corvane-tessaly.desktop does not validate: $output"
done
output=$(appstreamcli validate --no-net --no-color \
         "$contents/usr/share/metainfo/example.corvane.Tessaly.metainfo.xml" 2>&1) ||
    fail "the metainfo does not validate: $output"
grep -q "<release version=\"${version%-*}\"" \
    "$contents/usr/share/metainfo/example.corvane.Tessaly.metainfo.xml" ||
    fail "the metainfo has no release $version"
file "$contents/usr/bin/VeskControlPanel" | grep -q ', stripped' || fail "the program is not stripped"
build_id=$(readelf --notes "$contents/usr/bin/VeskControlPanel" | sed -n 's/.*Build ID: //p')
dpkg-deb --contents "$dbgsym" |
    grep "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" >/dev/null ||
    fail "the dbgsym package has no debug file for build id $build_id"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libqt5widgets5 libqt5network5 libfmt9 libc6; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
# The libc6 floor covers every glibc version the program asks the loader for; a version that
# no symbol carries (the packed relocations' GLIBC_ABI_DT_RELR, glibc 2.36) escapes shlibdeps.
libc_floor=$(sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p' <<<"$depends")
readelf -V "$contents/usr/bin/VeskControlPanel" | grep -q GLIBC_ABI_DT_RELR &&
    ! dpkg --compare-versions "$libc_floor" ge 2.36 &&
    fail "the program's packed relocations need glibc 2.36, Depends says libc6 >= $libc_floor"
needed=$(readelf -V "$contents/usr/bin/VeskControlPanel" | grep -o 'GLIBC_2\.[0-9.]*' |
         sed 's/GLIBC_//' | sort -V | tail -n 1)
dpkg --compare-versions "$libc_floor" ge "$needed" ||
    fail "the program needs glibc $needed, Depends says libc6 >= $libc_floor"
[[ "$(dpkg-deb --field "$deb" Recommends)" == *trayer* ]] || fail "no tray host recommended"
# Without maintainer scripts nothing but dpkg itself puts files of the package in place or
# takes them away, so its file list is all it leaves behind.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' |
          grep -vxE 'control|md5sums|conffiles' || true)
[ -z "$scripts" ] || fail "the package has maintainer scripts ($scripts): check what they leave"
stamp "package checked"

# ---------------------------------------------------------------------------------------------
# The clean Debian 12 system.

# The mirror this machine's apt uses for Debian itself, and its sources for the test system.
host_sources=/etc/apt/sources.list.d/debian.sources
mirror=$(sed -n 's/^URIs: *//p' "$host_sources" 2>/dev/null | head -n 1)
mirror=${mirror%% *}
mirror=${mirror:-http://deb.debian.org/debian}

base=$cache/debootstrap-$suite-minbase
archives=$cache/debootstrap-$suite-apt-archives
mkdir -p "$cache" "$archives"
(
    flock 9
    if [ "$(cat "$base.stamp" 2>/dev/null)" != "$mirror" ]; then
        rm -rf "$base" "$base.new"
        echo "deb-tests: making the base system: debootstrap --variant=minbase $suite from $mirror"
        debootstrap --variant=minbase "$suite" "$base.new" "$mirror" >"$work/debootstrap.log" 2>&1 ||
            { tail -n 20 "$work/debootstrap.log" >&2; die "debootstrap failed"; }
        mv "$base.new" "$base"
        echo "$mirror" >"$base.stamp"
    fi
) 9>"$cache/.debootstrap-$suite.lock"
stamp "base system ready ($base)"

# Runs COMMAND in ROOT as root, with /dev and /proc mounted in a mount namespace of its own
# (they vanish with it), this machine's network, and a plain environment.
in_root() {  # ROOT COMMAND...
    local root=$1
    shift
    unshare --mount --propagation private -- sh -c '
        root=$1; shift
        mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" &&
        mount --bind "$0" "$root/var/cache/apt/archives" &&
        exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"' "$archives" "$root" "$@"
}

# A fresh copy of the base system with apt pointed where this machine's is, and a user.
new_root() {  # NAME: prints the folder
    local root=$work/$1
    cp -a "$base" "$root"
    if [ -f "$host_sources" ]; then
        cp "$host_sources" "$root/etc/apt/sources.list.d/debian.sources"
        rm -f "$root/etc/apt/sources.list"
    fi
    # The mirror's release files may be past their validity (an archive snapshot); apt on this
    # machine is told to accept that, and so is apt on the test system.
    if apt-config dump | grep -q '^Acquire::Check-Valid-Until "false"'; then
        echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99vesk-deb-tests"
    fi
    # The cache of downloaded packages is shared by every run; the apt command would empty it.
    echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' \
        >"$root/etc/apt/apt.conf.d/99vesk-deb-tests-keep"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    in_root "$root" useradd --create-home --uid 1000 --user-group --shell /bin/sh "$user" >&2
    in_root "$root" apt-get update -qq >&2
    echo "$root"
}

# Every path below / of ROOT but the kernel's and the caches', one a line.
tree() {  # ROOT
    (cd "$1" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./tmp \
         -o -path ./var/cache -o -path ./var/lib/apt/lists -o -path ./var/log -o -path ./run \) \
         -prune -o -print | sed 's|^\.||' | sort)
}

# 1. Install, run, remove, purge.
root=$(new_root system)
cp "$deb" "$root/tmp/"
deb_in_root=/tmp/$(basename "$deb")
before=$work/before.list
tree "$root" >"$before"
first_alternatives=$(echo "$depends" | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g')
absent=()
for dependency in $first_alternatives; do
    in_root "$root" dpkg-query -W "$dependency" >/dev/null 2>&1 || absent+=("$dependency")
done
((${#absent[@]})) || fail "the clean system already has every dependency; nothing to pull"

# With its recommendations apt would also take a tray host: a whole desktop on this bare
# system, so that is only simulated; the install proper is the one without.
in_root "$root" apt-get install --simulate "$deb_in_root" >"$work/simulate.log" 2>&1 ||
    fail "apt cannot install the package with its recommendations: $(tail -n 5 "$work/simulate.log")"
install_start=$(date +%s)
in_root "$root" apt install -y --no-install-recommends "$deb_in_root" >"$work/install.log" 2>&1 ||
    fail "apt install ./$(basename "$deb") failed: $(tail -n 20 "$work/install.log")"
for dependency in "${absent[@]}"; do
    in_root "$root" dpkg-query -W -f='${Status}' "$dependency" 2>/dev/null | grep -q 'install ok installed' ||
        fail "apt install did not pull $dependency"
done
stamp "installed with ${#absent[@]} dependencies pulled in $(($(date +%s) - install_start)) s"
[ "$(in_root "$root" VeskControlPanel --version)" = "VeskControlPanel ${version%-*}" ] ||
    fail "the installed program's --version: $(in_root "$root" VeskControlPanel --version 2>&1)"
in_root "$root" dpkg-query -L "$package" | grep -vx '/\.' | sort >"$work/package.list"
tree "$root" | grep '^/etc' >"$work/etc-installed.list"
conffiles=$(in_root "$root" dpkg-query -W -f='${Conffiles}' "$package" | awk 'NF {print $1}')

simulator=$native_dir/tools/simulator/vesk-simulator
if [ ! -x "$simulator" ]; then
    cmake -S "$here" -B "$native_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$native_dir" --parallel "$jobs" --target vesk-simulator >/dev/null
fi
python3 "$here/tests/packaging/deb_system_test.py" --root "$root" --simulator "$simulator" \
    --user "$user" || fail "the installed program on the clean system"
stamp "program started from the menu entry"

in_root "$root" apt remove -y "$package" >"$work/remove.log" 2>&1 ||
    fail "apt remove failed: $(tail -n 20 "$work/remove.log")"
while read -r path; do
    if grep -qxF "$path" "$before" || [[ " $conffiles " == *" $path "* ]]; then
        continue
    fi
    # The folders that hold a configuration file stay with it.
    [ -d "$root$path" ] && for conffile in $conffiles; do
        [[ "$conffile" == "$path"/* ]] && continue 2
    done
    [ ! -e "$root$path" ] && [ ! -L "$root$path" ] || fail "apt remove left $path"
done <"$work/package.list"
[[ "$(in_root "$root" dpkg-query -W -f='${Status}' "$package")" == *config-files ]] ||
    fail "after apt remove the package is not in the config-files state"
for conffile in $conffiles; do
    try_exec=$(sed -n 's/^TryExec=//p' "$root$conffile")
    [ -n "$try_exec" ] && ! in_root "$root" sh -c "command -v '$try_exec'" >/dev/null ||
        fail "the autostart entry left after apt remove would start '$try_exec'"
done

in_root "$root" apt purge -y "$package" >"$work/purge.log" 2>&1 ||
    fail "apt purge failed: $(tail -n 20 "$work/purge.log")"
in_root "$root" dpkg-query -W "$package" >/dev/null 2>&1 && fail "dpkg still knows $package after purge"
while read -r path; do
    grep -qxF "$path" "$before" && continue
    [ ! -e "$root$path" ] && [ ! -L "$root$path" ] || fail "apt purge left $path"
done <"$work/package.list"
# /etc as it was with the package installed, less what the package brought.
comm -23 "$work/etc-installed.list" <(comm -23 "$work/package.list" "$before") >"$work/etc-expected.list"
etc_left=$(diff "$work/etc-expected.list" <(tree "$root" | grep '^/etc') || true)
[ -z "$etc_left" ] || fail "after apt purge /etc is not as before the package came: $etc_left"
stamp "removed and purged"

# 2. An upgrade from the lower version, on a second clean system.
root=$(new_root upgrade)
cp "$deb" "$previous_deb" "$root/tmp/"
in_root "$root" apt install -y --no-install-recommends "/tmp/$(basename "$previous_deb")" \
    >"$work/install-previous.log" 2>&1 ||
    fail "installing $previous_version failed: $(tail -n 20 "$work/install-previous.log")"
in_root "$root" apt install -y --no-install-recommends "$deb_in_root" >"$work/upgrade.log" 2>&1 ||
    fail "the upgrade failed: $(tail -n 20 "$work/upgrade.log")"
grep -q "Unpacking $package ($version) over ($previous_version-1)" "$work/upgrade.log" ||
    fail "apt did not upgrade $previous_version-1 to $version: $(tail -n 20 "$work/upgrade.log")"
[ "$(in_root "$root" dpkg-query -W -f='${Status} ${Version}' "$package")" = \
  "install ok installed $version" ] || fail "after the upgrade: $(in_root "$root" dpkg-query -W "$package")"
audit=$(in_root "$root" dpkg --audit) && [ -z "$audit" ] || fail "dpkg --audit: $audit"
verify=$(in_root "$root" dpkg --verify "$package") && [ -z "$verify" ] ||
    fail "the upgraded files do not match the package: $verify"
[ "$(in_root "$root" VeskControlPanel --version)" = "VeskControlPanel ${version%-*}" ] ||
    fail "after the upgrade --version says $(in_root "$root" VeskControlPanel --version 2>&1)"
stamp "upgraded from $previous_version-1"

if ((failures)); then
    exit 1
fi
echo "deb-tests: passed"
