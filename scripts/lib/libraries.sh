# shellcheck shell=bash
# The libraries that the cross, tarball and fuzz builds compile from the
# pinned sources, built once and kept outside the clone.

# shellcheck source=scripts/lib/sources.sh
source "$(dirname "${BASH_SOURCE[0]}")/sources.sh"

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
