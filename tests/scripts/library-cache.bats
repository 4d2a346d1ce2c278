# The library cache: a library build that fails part way, or runs twice at
# once, never leaves a cache that a later build trusts. The recipe is
# tests/scripts/libraries (zlib, then libpng), built by build-libraries.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

setup_file() {
    # shellcheck source=scripts/lib/sources.sh
    source "$repo/scripts/lib/sources.sh"
    QUILLORN_THIRD_PARTY=$(third_party_dir)
    export QUILLORN_THIRD_PARTY QUILLORN_CACHE="$BATS_FILE_TMPDIR/cache"
    # The real compiler's builds go through ccache where it is installed,
    # their paths taken from this file's folder: one run's objects serve the
    # next run's, and both caches here.
    if command -v ccache >/dev/null; then
        export CMAKE_C_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$BATS_FILE_TMPDIR
    fi
}

build_libraries() {
    run --separate-stderr env -u CC "$@" "$BATS_TEST_DIRNAME/build-libraries"
}

@test "a failing library build fails; it names what failed; it leaves no folder in the cache" {
    # A compiler that fails on the second library.
    mkdir -p "$BATS_FILE_TMPDIR/bin"
    ln -s "$BATS_TEST_DIRNAME/failing-cc" "$BATS_FILE_TMPDIR/bin/cc"
    # Straight, not through ccache: the failing compiler itself must run.
    build_libraries -u CMAKE_C_COMPILER_LAUNCHER PATH="$BATS_FILE_TMPDIR/bin:$PATH"
    assert_failure
    grep -q "libraries failed at libpng's build step; nothing was cached$" <<<"$stderr"
    assert_equal "$(find "$QUILLORN_CACHE" -mindepth 1 -type d)" ""
}

@test "with the real compiler, the build succeeds; the prefix holds both libraries and the stamp; a second run uses the cache" {
    build_libraries
    assert_success
    local prefix=$output
    assert [ -f "$prefix/lib/libz.a" -a -f "$prefix/lib/libpng16.a" -a -f "$prefix/.quillorn-complete" ]
    build_libraries
    assert_success
    assert_output "$prefix"
    assert_equal "$stderr" ""
}

@test "a prefix without the stamp is built anew; and then has it" {
    build_libraries
    local prefix=$output
    # As an interrupted build of old left it.
    rm "$prefix/.quillorn-complete"
    build_libraries
    grep -q "^Building the libraries" <<<"$stderr"
    assert_success
    assert [ -f "$prefix/.quillorn-complete" ]
}

@test "two runs at once both succeed; with the same prefix; built once" {
    export QUILLORN_CACHE="$BATS_FILE_TMPDIR/cache2"
    local out="$BATS_TEST_TMPDIR"
    env -u CC "$BATS_TEST_DIRNAME/build-libraries" >"$out/out1" 2>"$out/err1" 3>&- &
    local first=$!
    env -u CC "$BATS_TEST_DIRNAME/build-libraries" >"$out/out2" 2>"$out/err2" 3>&- &
    local second=$!
    wait "$first"
    wait "$second"
    cmp -s "$out/out1" "$out/out2"
    assert_equal "$(cat "$out/err1" "$out/err2" | grep -c "^Building the libraries")" 1
}

@test "a tarball that does not match its pinned checksum stops the library build itself, whoever fetched it" {
    # PhysicsFS's tarball that is really zlib's, handed straight to the fuzz
    # libraries' recipe.
    local tampered="$BATS_TEST_TMPDIR/tampered" work="$BATS_TEST_TMPDIR/build" name
    mkdir -p "$tampered"
    while read -r _ name; do
        cp "$QUILLORN_THIRD_PARTY/$name" "$tampered/"
    done <"$repo/scripts/lib/third-party.sha256"
    cp "$QUILLORN_THIRD_PARTY"/zlib-*.tar.xz "$tampered"/physfs-*.tar.xz
    cmake -S "$repo/tests/fuzz/libraries" -B "$work" -DQUILLORN_THIRD_PARTY="$tampered" \
        -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
    run cmake --build "$work" --target physfs
    assert_failure
    assert_output --partial "does not match expected value"
}
