#!/usr/bin/env bash
# Builds the Debian package of the panel the way Debian builds packages (dpkg-buildpackage
# with debhelper, from debian/), out of the last commit, and prints the .deb's path on its
# last line. The -dbgsym package with the debug symbols lands beside it.
#
#   scripts/build-deb.sh [OUT_DIR]        (default: build-deb in the source tree)
#
# The package is made from HEAD, so a tree with uncommitted changes is refused: the package
# would not hold what the tree shows. Missing build tools and build dependencies are
# installed (as root, or through sudo). VESK_JOBS sets the number of compile jobs.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-"$here/build-deb"}
jobs=${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}

say() { echo "build-deb: $*" >&2; }
die() {
    say "$*"
    exit 1
}

# Runs COMMAND as root (itself, or through sudo), or stops saying that WHAT needs root.
as_root() {  # WHAT COMMAND...
    local what=$1
    shift
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        die "$what needs root: run this script as root, or install sudo"
    fi
}

apt_get() {  # WHAT apt-get ARGUMENTS...
    local what=$1
    shift
    as_root "$what" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root "$what" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq --no-install-recommends \
        "$@" >/dev/null
}

# Each tool this script runs, and the Debian package that has it.
need_tools() {  # COMMAND:PACKAGE...
    local pair missing=() packages=()
    for pair in "$@"; do
        if ! command -v "${pair%%:*}" >/dev/null; then
            missing+=("${pair%%:*} (Debian package ${pair#*:})")
            packages+=("${pair#*:}")
        fi
    done
    ((${#packages[@]})) || return 0
    say "missing tools: ${missing[*]}"
    packages=($(printf '%s\n' "${packages[@]}" | sort -u))
    apt_get "installing ${packages[*]}" install "${packages[@]}"
    for pair in "$@"; do
        command -v "${pair%%:*}" >/dev/null ||
            die "${pair%%:*} is still missing after installing ${pair#*:}"
    done
}

need_tools git:git
git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    die "$here is not a git work tree; the package is built from its last commit"
changes=$(git -C "$here" status --porcelain --untracked-files=normal)
if [ -n "$changes" ]; then
    say "the tree has changes that are not committed; commit or stash them first (the" \
        "package is built from the last commit):"
    printf '%s\n' "$changes" | head -n 20 >&2
    exit 1
fi
need_tools dpkg-buildpackage:dpkg-dev dpkg-checkbuilddeps:dpkg-dev dh:debhelper

# The build runs in a copy of the commit, so nothing it writes lands in the tree, and its
# results (written beside the copy by dpkg-buildpackage) in OUT_DIR.
mkdir -p "$out"
out=$(cd "$out" && pwd)
source_dir=$out/source
rm -rf "$source_dir"
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo
mkdir "$source_dir"
git -C "$here" archive --format=tar HEAD | tar -x -C "$source_dir"

if ! unmet=$(cd "$source_dir" && dpkg-checkbuilddeps 2>&1); then
    say "${unmet#dpkg-checkbuilddeps: error: }"
    apt_get "installing the build dependencies" build-dep "$source_dir"
fi

log=$out/build.log
say "building the package (log: $log)"
if ! (cd "$source_dir" &&
      DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
          dpkg-buildpackage --build=binary --no-sign) >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "the package build failed (log: $log)"
fi

package=$(cd "$source_dir" && dpkg-parsechangelog --show-field Source)
version=$(cd "$source_dir" && dpkg-parsechangelog --show-field Version)
deb=$out/${package}_${version#*:}_$(dpkg-architecture --query DEB_HOST_ARCH).deb
[ -f "$deb" ] || die "the build wrote no $deb"
echo "$deb"
