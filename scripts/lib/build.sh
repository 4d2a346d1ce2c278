# shellcheck shell=bash
# Building and testing through the presets of CMakePresets.json, each with
# a folder of its own; what a script adds is only what it alone knows (the
# machine's hardening flags, the cached libraries' prefix, warnings as
# errors under CI).

# shellcheck source=scripts/lib/base.sh
source "$(dirname "${BASH_SOURCE[0]}")/base.sh"

# Prints the build folder of configure preset $1.
preset_dir() {
    cmake -DPRESET="$1" -P "$repo/cmake/preset-dir.cmake"
}

# Options that make warnings errors under CI, for the builds that take them.
# shellcheck disable=SC2034 # read by the scripts that source this
strict=(-DQUILLORN_WERROR="$([[ "${CI:-}" == true ]] && echo ON || echo OFF)")

# Configures preset $1 with any further CMake options. Where ccache is installed, compiles go through it: the test,
# lint, coverage and fuzz builds compile the same sources again and again.
configure_preset() {
    local preset=$1
    shift
    local options=()
    command -v ccache >/dev/null && options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$repo" --preset "$preset" "${options[@]}" "$@" >/dev/null
}

# Builds preset $1: its targets, or the targets that follow instead.
build_preset() {
    local preset=$1
    shift
    local targets=()
    [[ $# -gt 0 ]] && targets=(--target "$@")
    (cd "$repo" && cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}")
}

# Runs test preset $1 with any further ctest options. A skipped test means
# a set-up that did not happen, and a disabled one a test that proves
# nothing: either fails the run, as a failing test does.
run_suite() {
    local preset=$1
    shift
    local log status=0
    log=$(mktemp)
    (cd "$repo" && ctest --preset "$preset" -j "$(nproc)" "$@") | tee "$log" || status=$?
    if grep -qE "\(Skipped\)|Not Run \(Disabled\)" "$log"; then
        rm -f "$log"
        echo "Some tests were skipped or disabled: every test must run." >&2
        exit 1
    fi
    rm -f "$log"
    [[ $status -eq 0 ]] || exit "$status"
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
