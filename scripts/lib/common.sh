# shellcheck shell=bash
# Shared by the scripts of scripts/, bench/ and tests/scripts (each sources
# it; nobody runs it): installing what is missing, building, running a test
# suite, a virtual X server for machines without a screen, the library
# cache and the Debian chroots.

# A failure inside $(...) stops the script too, not only the substitution.
shopt -s inherit_errexit

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$repo/project"

# Every date a release build writes is the commit's (SOURCE_DATE_EPOCH),
# unless the caller has set one.
date_by_commit() {
    if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
        install_packages git
        SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct)
    fi
    export SOURCE_DATE_EPOCH
}

# The packages of the given lists in scripts/packages/ (by name, without
# .txt), without comments.
listed_packages() {
    local list
    for list in "$@"; do
        grep -v -e '^#' -e '^[[:space:]]*$' "$repo/scripts/packages/$list.txt"
    done
}

# Installs the named Debian packages that are missing, without recommends.
install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true) == "install ok installed" ]] ||
            missing+=("$package")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0

    if [[ $(id -u) -ne 0 ]]; then
        echo "These packages are missing; install them and run this again:" >&2
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    # CI's steps that run at once may install at the same time. apt waits
    # for dpkg's lock when told to, but not for its package lists' lock, which
    # two updates at once fight over: ours take turns, and each waits for
    # dpkg's lock against anyone else's apt.
    local lock
    exec {lock}>/var/cache/apt/quillorn-install.lock
    flock "$lock"
    local wait=(-o DPkg::Lock::Timeout=600)
    # The package lists may be absent or stale on a new machine.
    apt-get "${wait[@]}" update -q >/dev/null
    echo "Installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -q --no-install-recommends "${missing[@]}" >/dev/null
    exec {lock}>&-
}

# install_packages for a daemon's package (nginx), whose install would start
# it: told not to by a policy-rc.d of our own for the install, as a test
# starts its own.
install_packages_without_starting() (
    local policy=/usr/sbin/policy-rc.d
    if [[ ! -e $policy && $(id -u) -eq 0 ]]; then
        trap 'rm -f "$policy"' EXIT
        printf '#!/bin/sh\n# Written by Quillorn'"'"'s scripts for an install; removed after it.\nexit 101\n' >"$policy"
        chmod +x "$policy"
    fi
    install_packages "$@"
)

# Installs Node.js and npm where there are none yet: a Node.js from
# elsewhere brings its own npm, which Debian's npm package would conflict
# with. Further arguments are other packages to install with them.
install_node() {
    local tools=("$@")
    command -v node >/dev/null || tools+=(nodejs)
    command -v npm >/dev/null || tools+=(npm)
    install_packages "${tools[@]}"
}

# Gives web/ the packages its lockfile pins (npm ci), once for each lockfile
# and Node.js: a copy of the folder npm made is kept in the cache under that
# key, and a stamp in web/node_modules, written last, says which key it
# holds. The build, lint and the browser tests each ask; npm ci, which
# writes some 400 MB, runs when neither has them.
install_web_modules() {
    local modules="$repo/web/node_modules" key kept copy
    key=$(cat "$repo/web/package.json" "$repo/web/package-lock.json" <(node --version) <(npm --version) | sha256sum | cut -c1-16)
    [[ "$(cat "$modules/.quillorn-key" 2>/dev/null)" == "$key" ]] && return 0
    rm -rf "$modules"
    kept="$(cache_dir)/node-modules/$key"
    if [[ -d "$kept" ]]; then
        cp -a "$kept" "$modules"
    else
        (cd "$repo/web" && npm ci --no-audit --no-fund --loglevel=error)
        # Kept whole or not at all; another run may keep the same at once.
        mkdir -p "$(dirname "$kept")"
        copy=$(mktemp -d "$kept.XXXXXX")
        cp -a "$modules/." "$copy/"
        mv -T "$copy" "$kept" 2>/dev/null || rm -rf "$copy"
    fi
    echo "$key" >"$modules/.quillorn-key"
}

# Configures $1 (default: project/) with any further CMake options. Where
# ccache is installed, compiles go through it: the test, lint, coverage and
# fuzz builds compile the same sources again and again.
configure_game() {
    local dir=${1:-$build}
    shift || true
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$repo" -B "$dir" "${launcher[@]}" "$@" >/dev/null
}

# Configures project/, the build that scripts/play, scripts/test and the
# release tests share, with further CMake options. Each configure names the
# compilers, as a change of them throws the whole cache away, the tests'
# option with it.
configure_shared_build() {
    configure_game "$build" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ "$@"
}

# Builds $1 (default: project/), all of it or only the targets that follow.
build_game() {
    local dir=${1:-$build}
    shift || true
    local targets=()
    [[ $# -gt 0 ]] && targets=(--target "$@")
    cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}

# Runs the suite of build directory $1 with any further ctest options. A
# skipped test means a set-up that did not happen, and a disabled one a test
# that proves nothing: either fails the run.
run_suite() {
    local dir=$1
    shift
    local log="$dir/ctest.log"
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)" "$@" | tee "$log"
    if grep -qE "\(Skipped\)|Not Run \(Disabled\)" "$log"; then
        echo "Some tests were skipped or disabled: every test must run." >&2
        exit 1
    fi
}

# Prints the first line of what a command prints. The command's whole output
# is read: a reader that stops early (head -n1) can kill a writer still
# writing, and pipefail then fails the script at random.
first_line() {
    local output
    output=$("$@")
    echo "${output%%$'\n'*}"
}

# Starts Xvfb on a free display when there is no display, and exports DISPLAY.
xvfb_pid=
start_xvfb_if_needed() {
    [[ -n "${DISPLAY:-}" ]] && return 0
    # shellcheck disable=SC2119 # the server started here, not in a chroot
    start_xvfb
    echo "No display: started a virtual X server (Xvfb) on $DISPLAY"
}

# Starts Xvfb on a free display, through the command given if any (such as
# chroot ROOT), and exports DISPLAY.
# shellcheck disable=SC2120 # scripts/test-linux passes the chroot
start_xvfb() {
    local number_file
    number_file=$(mktemp)
    # In a session of its own, so that Ctrl-C reaches the game's launcher, not
    # the server. Without -noreset the server resets when its last client
    # leaves, and a game that connects meanwhile cannot open its display.
    setsid "$@" Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$number_file" 2>/dev/null &
    xvfb_pid=$!
    local _
    for _ in $(seq 100); do
        [[ -s "$number_file" ]] && break
        sleep 0.1
    done
    if [[ ! -s "$number_file" ]]; then
        echo "Xvfb did not start" >&2
        exit 1
    fi
    DISPLAY=":$(head -n1 "$number_file")"
    export DISPLAY
    rm -f "$number_file"
}

stop_xvfb() {
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    return 0
}

# The pinned release tarballs of the libraries the cross and fuzz builds
# compile (scripts/lib/third-party.sha256). Prints their folder: the local
# one in $QUILLORN_THIRD_PARTY, used as it is once every tarball matches its
# checksum; otherwise the sources cache, with what it lacks fetched first
# (fetch_sources). Ends the script with one line when they cannot be had.
third_party_dir() {
    if [[ -n "${QUILLORN_THIRD_PARTY:-}" ]]; then
        local dir=$QUILLORN_THIRD_PARTY
        if [[ ! -d "$dir" ]]; then
            echo "QUILLORN_THIRD_PARTY is $dir, which is no folder" >&2
            exit 1
        fi
        dir=$(cd "$dir" && pwd)
        # The sources cache may be handed on this way too (to a chroot), with
        # its repacked archives.
        local name
        while read -r _ name; do
            if ! kept_source "$dir" "$name"; then
                echo "The library sources in $dir do not match scripts/lib/third-party.sha256" >&2
                exit 1
            fi
        done <"$repo/scripts/lib/third-party.sha256"
        echo "$dir"
        return 0
    fi
    fetch_sources >&2
    sources_cache_dir
}

# The folder, outside the clone, where fetched library tarballs are kept.
sources_cache_dir() {
    echo "$(systems_cache_dir)/sources"
}

# Fetches each pinned tarball that the sources cache lacks: from
# $QUILLORN_MIRROR/NAME first when that is set (http, https or file), then,
# unless QUILLORN_MIRROR_ONLY=yes, from the project's own address in
# scripts/lib/third-party.sources. A file is kept only once it has matched
# its checksum; one that cannot be had ends the script with one line naming
# it and each address tried. With the cache complete, nothing is fetched.
fetch_sources() {
    local cache lock name
    cache=$(sources_cache_dir)
    mkdir -p "$cache"
    # Two runs at once (CI's chroot beside its host) take turns.
    exec {lock}>"$cache/.lock"
    flock "$lock"
    while read -r _ name; do
        kept_source "$cache" "$name" || fetch_source "$cache" "$name"
    done <"$repo/scripts/lib/third-party.sha256"
    exec {lock}>&-
}

# Whether tarball NAME ($2) in cache $1 is one that matched: the pinned
# file itself, or a repacking of the project's archive whose checksum was
# noted beside it when its contents matched.
kept_source() {
    local file="$1/$2" sum
    [[ -f "$file" ]] || return 1
    sum=$(sha256sum "$file")
    sum=${sum%% *}
    grep -qx "$sum  $2" "$repo/scripts/lib/third-party.sha256" && return 0
    [[ -f "$file.sha256" && $(cat "$file.sha256") == "$sum" ]]
}

# Fetches tarball NAME ($2) into cache $1, or ends the script with one line.
fetch_source() {
    local cache=$1 name=$2 pinned tree upstream address reason tried=() part
    pinned=$(awk -v name="$name" '$2 == name {print $1}' "$repo/scripts/lib/third-party.sha256")
    read -r tree upstream < <(awk -v name="$name" '$1 == name {print $2, $3}' "$repo/scripts/lib/third-party.sources")
    if [[ -z "$tree" || -z "$upstream" ]]; then
        echo "$name has no line in scripts/lib/third-party.sources" >&2
        exit 1
    fi
    local addresses=()
    [[ -n "${QUILLORN_MIRROR:-}" ]] && addresses+=("${QUILLORN_MIRROR%/}/$name")
    [[ "${QUILLORN_MIRROR_ONLY:-}" == yes ]] || addresses+=("$upstream")
    if [[ ${#addresses[@]} -eq 0 ]]; then
        echo "No address to fetch $name from: QUILLORN_MIRROR_ONLY=yes, but QUILLORN_MIRROR is not set" >&2
        exit 1
    fi
    install_packages curl ca-certificates xz-utils
    part="$cache/$name.part"
    for address in "${addresses[@]}"; do
        rm -rf "$part" "$part.d"
        echo "Fetching $name from $address"
        if ! reason=$(curl --fail --silent --show-error --location --proto '=http,https,file' \
            --connect-timeout 20 --retry 2 --output "$part" "$address" 2>&1); then
            reason=${reason##*curl: }
            tried+=("$address (${reason#(*) })")
            continue
        fi
        if [[ $(sha256sum "$part" | cut -d' ' -f1) == "$pinned" ]]; then
            mv "$part" "$cache/$name"
            rm -f "$cache/$name.sha256"
            return 0
        fi
        # The project's archive: the same files, packed otherwise. Kept
        # repacked under the pinned name and top folder, as the builds expect.
        if [[ $(tree_sum "$part" "$part.d") == "$tree" ]]; then
            tar -C "$part.d" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
                --transform "s|^top|${name%.tar.xz}|S" -cJf "$part" top
            sha256sum "$part" | cut -d' ' -f1 >"$part.sha256"
            rm -rf "$part.d"
            mv "$part.sha256" "$cache/$name.sha256"
            mv "$part" "$cache/$name"
            return 0
        fi
        tried+=("$address (does not match its checksum)")
    done
    rm -rf "$part" "$part.d"
    local all=${tried[0]} more
    for more in "${tried[@]:1}"; do
        all+=", nor from $more"
    done
    echo "Could not fetch $name from $all; nothing of it was kept" >&2
    exit 1
}

# Prints the checksum of what tarball $1 holds under its one top folder:
# each file's bytes, the executable ones and the links. Leaves the files
# unpacked in folder $2, that top folder renamed to "top".
tree_sum() {
    local tarball=$1 into=$2 top
    rm -rf "$into"
    mkdir -p "$into"
    tar -xf "$tarball" -C "$into" 2>/dev/null || return 0
    top=("$into"/*)
    [[ ${#top[@]} -eq 1 && -d "${top[0]}" ]] || return 0
    [[ "${top[0]}" == "$into/top" ]] || mv "${top[0]}" "$into/top"
    (cd "$into/top" && {
        find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
        find . -type f -perm -u+x | LC_ALL=C sort
        find . -type l -printf '%p -> %l\n' | LC_ALL=C sort
    } | sha256sum | cut -d' ' -f1)
}

# The folder, outside the clone, of what is built once and kept: libraries,
# base systems, downloaded packages.
cache_dir() {
    echo "${QUILLORN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillorn}"
}

# Builds the library superbuild in folder $1 of the repository into a prefix
# kept outside the clone, once for each set of sources, recipe and compiler
# ($2, the compiler's version line), and prints the prefix. $3 is a command
# that runs the superbuild's CMake (such as emcmake), or "". Further
# arguments go to that CMake.
#
# The build goes into a work folder, and becomes the prefix only when all of
# it has succeeded, with a stamp written last: a prefix without the stamp is
# never used, and is removed. A lock lets one run at a time build a prefix;
# another waits for it, then uses what it built.
cached_libraries() {
    local recipe=$1 compiler=$2 wrapper=()
    [[ -n "$3" ]] && wrapper=("$3")
    shift 3
    local sources key cache prefix work stamp=.quillorn-complete
    sources=$(third_party_dir)
    key=$( {
        cat "$repo/scripts/lib/third-party.sha256" "$repo/cmake/libraries.cmake"
        echo "$compiler"
        # How the superbuild is run is part of what it makes.
        declare -f cached_libraries build_libraries
        (cd "$repo/$recipe" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
    } | sha256sum)
    cache=$(cache_dir)
    prefix="$cache/${recipe//\//-}-${key:0:16}"
    work="$prefix.building"
    mkdir -p "$cache"
    local lock
    exec {lock}>"$prefix.lock"
    flock "$lock"
    if [[ ! -f "$prefix/$stamp" ]]; then
        rm -rf "$prefix" "$work"
        mkdir -p "$work"
        echo "Building the libraries of $recipe into $prefix (once)" >&2
        local log="$work/build.log"
        if ! build_libraries "$recipe" "$sources" "$work" "$log" "${wrapper[@]}" -- "$@"; then
            tail -n 25 "$log" >&2
            local failed
            failed=$(sed -n "s/.*-stamp\/\([A-Za-z0-9_]*\)-\([a-z]*\)\] Error.*/\1's \2 step/p" "$log" | tail -n1)
            rm -rf "$work"
            echo "Building the libraries of $recipe failed${failed:+ at ${failed}}; nothing was cached" >&2
            exit 1
        fi
        # pkg-config's files name the folder they were installed into.
        if [[ -d "$work/prefix/lib/pkgconfig" ]]; then
            find "$work/prefix/lib/pkgconfig" -name '*.pc' -exec \
                sed -i "s|${work//|/\\|}/prefix|${prefix//|/\\|}|g" {} +
        fi
        touch "$work/prefix/$stamp"
        mv "$work/prefix" "$prefix"
        rm -rf "$work"
    fi
    exec {lock}>&-
    echo "$prefix"
}

# The superbuild of cached_libraries: RECIPE SOURCES WORK LOG [WRAPPER] --
# CMAKE ARGUMENTS. Its output goes to LOG; standard error gets a line for each
# step of each library, with how far the whole has got.
build_libraries() {
    local recipe=$1 sources=$2 work=$3 log=$4
    shift 4
    local wrapper=()
    while [[ $1 != -- ]]; do
        wrapper+=("$1")
        shift
    done
    shift
    "${wrapper[@]}" cmake -S "$repo/$recipe" -B "$work/build" -DQUILLORN_THIRD_PARTY="$sources" \
        -DCMAKE_INSTALL_PREFIX="$work/prefix" "$@" >"$log" 2>&1 || return 1
    cmake --build "$work/build" -j "$(nproc)" 2>&1 | tee -a "$log" |
        sed -un "s/^\[ *\([0-9]*%\)\] Performing \([a-z]*\) step for '\(.*\)'/  \3: \2 (\1)/p" >&2
}

# Unpacks zip $1 into folder $2, made anew, as a player's unzip would.
unpack_zip() {
    local zip into=$2
    zip=$(realpath "$1")
    rm -rf "$into"
    mkdir -p "$into"
    (cd "$into" && cmake -E tar xf "$zip")
}

# This version's release file of a kind (deb, windows, web or linux), as a
# path from the clone's root: a file of an earlier version beside it is never
# taken for it.
release_file() {
    local version
    version=$(sed -n 's/^project(quillorn VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
    if [[ -z "$version" ]]; then
        echo "No version in CMakeLists.txt's project()" >&2
        exit 1
    fi
    case $1 in
    deb) echo "project-release/quillorn_${version}_$(dpkg --print-architecture).deb" ;;
    windows) echo "project-windows/quillorn-$version-windows-x64.zip" ;;
    web) echo "project-web/quillorn-$version-web.zip" ;;
    linux) echo "project-linux/quillorn-$version-linux-x86_64.tar.gz" ;;
    *)
        echo "No release file of kind $1" >&2
        exit 1
        ;;
    esac
}

# Unpacks the web zip that scripts/build-web made into project-web/site, as a
# web host holds it, and prints that folder.
unpack_web_site() {
    local web="$repo/project-web" zip
    zip=$(release_file web)
    unpack_zip "$repo/$zip" "$web/site"
    echo "$web/site"
}

# What Debian's emcc needs to run well. It runs its JavaScript tools with
# whatever node is first on the PATH; a node not built by Debian does not look
# in Debian's module folder. And with Debian's Python, which it is packaged
# for: a python3 found first on the PATH may be another, such as a version
# manager's shim, which takes half a second to start at each of emcc's
# thousands of runs.
emscripten_environment() {
    export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
    export EMSDK_PYTHON=/usr/bin/python3
}

# Packs the build in folder $1 with CPack into folder $2 (further arguments
# go to cpack), the same bytes whatever the caller's settings: the folders and
# files CPack makes take their modes from the umask, and a ZIP's DOS times are
# local times.
make_package() {
    local dir=$1 out=$2
    shift 2
    (cd "$dir" && umask 022 && TZ=UTC cpack -B "$out" "$@" >/dev/null)
}

# The Debian releases the chroots are made of, by number.
debian_suite() {
    case "$1" in
    11) echo bullseye ;;
    12) echo bookworm ;;
    13) echo trixie ;;
    *)
        echo "No Debian $1 here: 11, 12 or 13" >&2
        exit 2
        ;;
    esac
}

# Runs the calling script again, as root, in a mount and PID namespace of its
# own: what it mounts there, and what it starts, cannot outlive it however it
# ends (killed outright too). Call with "$0" "$@" before anything else.
enter_own_namespaces() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "$(basename "$1") needs root for debootstrap and chroot" >&2
        exit 1
    fi
    [[ "${QUILLORN_OWN_NAMESPACES:-}" == yes ]] && return 0
    exec env QUILLORN_OWN_NAMESPACES=yes unshare --mount --propagation private --pid --fork --kill-child \
        --mount-proc "$@"
}

# Sets system_tar_path to the cached tar of a minimal Debian of release $1 that
# debootstrap made once from this machine's own apt source, kept outside the
# clone and made again when debootstrap's list of packages changes. Further
# arguments are packages that the system is made with, installed once instead
# of on every run, on a copy of the release's bare system: one debootstrap a
# release. A tar is kept for each list. Run in enter_own_namespaces.
system_tar() {
    local release=$1 suite
    local with=("${@:2}")
    suite=$(debian_suite "$release")
    install_packages debootstrap

    # This machine's Debian mirror, from its apt sources (deb822 or one-line style).
    local mirror
    mirror=$({
        grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources || true
        grep -hs '^deb ' /etc/apt/sources.list || true
    } | awk '{print $2}' | awk '/\/debian\/?$/ && !found {print; found = 1}')
    mirror=${mirror:-http://deb.debian.org/debian}

    local debs key
    debootstrap_list "$release" "$suite" "$mirror"
    key=$( {
        echo "$suite $mirror $(dpkg-query -W -f='${Version}' debootstrap)"
        tr ' ' '\n' <<<"$debs" | sort
    } | sha256sum)
    system_tar_keyed "$release" "$suite" "$mirror" "${key:0:16}" "${with[@]}"
}

# Sets debs to the packages debootstrap makes a minimal Debian of release $1
# ($2, the suite) from mirror $3 with. Working that out downloads and reads the
# suite's whole package index; the list follows from that index, which the
# suite's InRelease names by its hash, so the list is kept in the systems
# cache for each InRelease (and debootstrap version), and worked out again
# when either changes or the InRelease cannot be read.
debootstrap_list() {
    local release=$1 suite=$2 mirror=$3
    local cache work lock index memo=
    cache=$(systems_cache_dir)
    mkdir -p "$cache"
    in_release() { wget -q -O - "${mirror%/}/dists/$suite/InRelease" 2>/dev/null | sha256sum; }
    if index=$(in_release); then
        memo=$(echo "$suite $mirror $(dpkg-query -W -f='${Version}' debootstrap) $index" | sha256sum)
        memo="$cache/debian-$release-debs-${memo:0:16}.list"
        if [[ -s "$memo" ]]; then
            debs=$(<"$memo")
            return 0
        fi
    fi
    # debootstrap fetches the lists into a folder beside the cache, under a
    # lock: what a run that was killed half way left there is removed by the
    # next.
    exec {lock}>"$cache/debian-$release-probe.lock"
    flock "$lock"
    work="$cache/debian-$release.probing"
    rm -rf --one-file-system "$work"
    mkdir "$work"
    if ! debs=$(debootstrap --print-debs --variant=minbase "$suite" "$work/probe" "$mirror" 2>"$work/log"); then
        tail -n 20 "$work/log" >&2
        rm -rf --one-file-system "$work"
        echo "debootstrap cannot list the packages of Debian $release from $mirror" >&2
        exit 1
    fi
    rm -rf --one-file-system "$work"
    # Kept only when the index did not change while debootstrap read it.
    if [[ -n "$memo" && "$(in_release || true)" == "$index" ]]; then
        rm -f "$cache/debian-$release-debs-"*.list
        printf '%s\n' "$debs" >"$memo.part"
        mv "$memo.part" "$memo"
    fi
    exec {lock}>&-
}

# system_tar's work, once debootstrap's list is known: RELEASE SUITE MIRROR KEY
# [PACKAGES...].
system_tar_keyed() {
    local release=$1 suite=$2 mirror=$3 key=$4
    local with=("${@:5}")
    local cache work tar lock kind=base
    cache=$(systems_cache_dir)
    if [[ ${#with[@]} -gt 0 ]]; then
        kind=$(printf '%s\n' "${with[@]}" | sort | sha256sum)
        kind="with-${kind:0:8}"
    fi
    tar="$cache/debian-$release-$kind-$key.tar"
    exec {lock}>"$cache/debian-$release-$kind.lock"
    flock "$lock"
    # A system is made beside the cache, under the lock: what a run that was
    # killed half way left there is removed by the next.
    work="$cache/debian-$release-$kind.making"
    rm -rf --one-file-system "$work"
    if [[ ! -f "$tar" ]]; then
        mkdir "$work"
        if [[ $kind == base ]]; then
            echo "Making a minimal Debian $release ($suite) from $mirror (once, into $tar)"
            if ! debootstrap --variant=minbase "$suite" "$work/base" "$mirror" >"$work/log" 2>&1; then
                tail -n 20 "$work/log" >&2
                rm -rf --one-file-system "$work"
                echo "debootstrap could not make Debian $release" >&2
                exit 1
            fi
            # As Debian's own container images do: dpkg need not sync every
            # file of a system that a failed run throws away.
            echo force-unsafe-io >"$work/base/etc/dpkg/dpkg.cfg.d/unsafe-io"
        else
            system_tar_keyed "$release" "$suite" "$mirror" "$key"
            echo "Making a minimal Debian $release with ${with[*]} (once, into $tar)"
            mkdir "$work/base"
            tar -C "$work/base" --numeric-owner -xpf "$system_tar_path"
            cp /etc/resolv.conf "$work/base/etc/resolv.conf"
            mount -t proc proc "$work/base/proc"
            # A daemon's package (nginx) would start it in here, and it
            # would outlive the install: as in Debian's chroot tools, the
            # policy says no service starts.
            printf '#!/bin/sh\nexit 101\n' >"$work/base/usr/sbin/policy-rc.d"
            chmod +x "$work/base/usr/sbin/policy-rc.d"
            if ! chroot "$work/base" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
                sh -c 'apt-get -q update && apt-get -q -y install --no-install-recommends "$@"' install "${with[@]}" \
                >"$work/log" 2>&1; then
                tail -n 20 "$work/log" >&2
                umount "$work/base/proc"
                rm -rf --one-file-system "$work"
                echo "The packages could not be installed on Debian $release: ${with[*]}" >&2
                exit 1
            fi
            umount "$work/base/proc"
            rm "$work/base/usr/sbin/policy-rc.d"
        fi
        chroot "$work/base" apt-get clean
        rm -f "$cache/debian-$release-$kind-"*.tar
        tar -C "$work/base" --numeric-owner -cf "$tar.part" .
        mv "$tar.part" "$tar"
        rm -rf --one-file-system "$work"
    fi
    exec {lock}>&-
    system_tar_path=$tar
}

# Makes ROOT ($2) anew from system_tar's minimal Debian of release $1, with
# the packages that follow. Run in enter_own_namespaces.
make_chroot() {
    local release=$1 root=$2 suite
    local with=("${@:3}")
    suite=$(debian_suite "$release")
    # A run from before the namespaces may have left mounts on the machine:
    # removing the chroot then would remove the machine's own device files.
    if awk -v root="$root" '$2 == root || index($2, root "/") == 1 {found = 1} END {exit !found}' /proc/self/mounts; then
        echo "$root still has mounts of an earlier run; unmount them (umount -R) first" >&2
        exit 1
    fi
    # One run at a time uses a chroot folder: a second would delete the
    # first's live system.
    mkdir -p "$(dirname "$root")"
    exec {chroot_lock}>"$root.lock"
    if ! flock -n "$chroot_lock"; then
        echo "$root is in use by another run; waiting for it to end"
        flock "$chroot_lock"
    fi
    rm -rf --one-file-system "$root"
    system_tar "$release" "${with[@]}"
    local cache
    cache=$(systems_cache_dir)

    echo "Unpacking a minimal Debian $release ($suite) into $root"
    mkdir -p "$root"
    tar -C "$root" --numeric-owner -xpf "$system_tar_path"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # The certificate authorities this machine adds to Debian's own, so that
    # the chroot's npm reaches what this machine's reaches. The system tar
    # holds ca-certificates already, so its bundle takes them in only when
    # it is made again here; a script that installs the package later finds
    # them too.
    if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
        mkdir -p "$root/usr/local/share/ca-certificates"
        cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
        local errors
        if [[ -x "$root/usr/sbin/update-ca-certificates" ]] &&
            ! errors=$(chroot "$root" /usr/sbin/update-ca-certificates 2>&1 >/dev/null); then
            echo "The chroot's certificate bundle could not take in this machine's authorities: ${errors%%$'\n'*}" >&2
            exit 1
        fi
    fi

    # Only in this run's namespace; rslave, so that unmounting the chroot's
    # copies could never unmount the machine's own.
    mount -t proc proc "$root/proc"
    local dir
    for dir in sys dev; do
        mount --rbind "/$dir" "$root/$dir"
        mount --make-rslave "$root/$dir"
    done
    # Downloaded packages are kept outside, so a second run downloads only
    # what changed. One chroot at a time uses them (apt locks the folder); a
    # chroot of the same release made meanwhile by another run (CI's other
    # release, the two reproducible builds) downloads for itself.
    local packages="$cache/debian-$release-packages"
    mkdir -p "$packages"
    exec {packages_lock}>"$packages.lock"
    if flock -n "$packages_lock"; then
        mount --bind "$packages" "$root/var/cache/apt/archives"
    else
        exec {packages_lock}>&-
    fi
}

# Binds folder $2 of this machine into chroot $1 at the same path, made if
# missing: paths then read the same inside and out.
bind_into_chroot() {
    mkdir -p "$2" "$1$2"
    mount --bind "$2" "$1$2"
}

# Runs a command as root in chroot $1 with a clean environment, after bringing
# the system up to date and installing the packages listed in $2 (a space-
# separated list, or ""). Further NAME=VALUE words before -- go into the
# environment; the words after it are the command.
run_in_chroot() {
    local root=$1 packages=$2
    shift 2
    local env=()
    while [[ $1 != -- ]]; do
        env+=("$1")
        shift
    done
    shift
    # shellcheck disable=SC2016 # expanded in the chroot
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${env[@]}" \
        bash -c 'set -e
            apt-get -q update >/dev/null
            apt-get -q -y upgrade >/dev/null
            [[ -z "$1" ]] || apt-get -q -y install --no-install-recommends $1 >/dev/null
            shift
            exec "$@"' run "$packages" "$@"
}

# The folder, outside the clone, of the base systems and their downloaded
# packages: things fetched, not built, so a build that must not reuse what
# another built (.ci/check-reproducible) may still share them.
systems_cache_dir() {
    echo "${QUILLORN_SYSTEMS_CACHE:-$(cache_dir)}"
}
