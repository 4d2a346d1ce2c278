# The builds by hand, as they stand in the README and in docs/testing.md, in
# a clean copy of the tracked files: the play preset looks up nothing of the
# test packages, the plain build without presets works too, and the tests'
# preset builds and lists the tests.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

setup_file() {
    # shellcheck source=scripts/lib/packages.sh
    source "$repo/scripts/lib/packages.sh"
    mapfile -t packages < <(listed_packages play test)
    install_packages "${packages[@]}"
    commands_under() { # FILE HEADING: the cmake commands of the section under that heading
        awk -v heading="$2" '/^#+ /{inside = ($0 ~ "^#+ " heading "$")} inside && /^    cmake /{sub(/^    /, ""); print}' "$repo/$1"
    }
    commands_under README.md "Build by hand" >"$BATS_FILE_TMPDIR/by-hand"
    commands_under docs/testing.md "Building the tests by hand" >>"$BATS_FILE_TMPDIR/by-hand"
    # At one path, in the cache, whatever this tree's: the tests' build
    # compiles in the paths of its own folder, which are part of a compile's
    # ccache key, so the next run's compiles find this one's objects. One run
    # at a time uses it.
    export clean
    clean="$(cache_dir)/builds by hand/quillorn"
    mkdir -p "$(dirname "$clean")"
    exec {by_hand_lock}>"$clean.lock"
    flock "$by_hand_lock"
    export by_hand_lock
    rm -rf "$clean"
    mkdir -p "$clean"
    (cd "$repo" && git ls-files -z | xargs -0 cp --parents -t "$clean")
    # All cores, as a player's make would not use by itself, and ccache where
    # it is installed, as the other builds here use it: CMake takes both from
    # the environment, so the commands stay as the pages have them.
    CMAKE_BUILD_PARALLEL_LEVEL=$(nproc)
    export CMAKE_BUILD_PARALLEL_LEVEL
    if command -v ccache >/dev/null; then
        export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    fi
}

teardown_file() {
    exec {by_hand_lock}>&-
}

by_hand() { # N: the Nth command, run in the clean copy
    local command
    command=$(sed -n "$1p" "$BATS_FILE_TMPDIR/by-hand")
    run bash -c "cd \"\$1\" && ${command:-false}" by-hand "$clean" {by_hand_lock}>&-
}

@test "the README and docs/testing.md have a build command each by hand, and the README one without presets" {
    assert_equal "$(wc -l <"$BATS_FILE_TMPDIR/by-hand")" 3
}

@test "the play build succeeds; without looking up the test packages" {
    by_hand 1
    assert_success
    assert [ -x "$clean/project-play/quillorn" -a -f "$clean/project-play/data.dat" ]
    run grep -E '^(GTest_DIR|QUILLORN_XVFB|ZLIB_FOUND)[:=]' "$clean/project-play/CMakeCache.txt"
    assert_failure
}

@test "the plain build without presets succeeds" {
    by_hand 2
    assert_success
    assert [ -x "$clean/project/quillorn" -a -f "$clean/project/data.dat" ]
}

@test "the build with the tests lists them" {
    by_hand 3
    assert_success
    run ctest --test-dir "$clean/project-tests" -N
    assert_output --partial "ProgramTest."
}
