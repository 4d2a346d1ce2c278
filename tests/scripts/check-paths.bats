# The path check: a zip holding this machine's cache folder fails it, the
# same zip without it passes.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

@test "a clean zip passes the path check; a zip that holds the cache's path fails it; naming the file and the path" {
    export QUILLORN_CACHE="$BATS_TEST_TMPDIR/cache"
    local release="$BATS_TEST_TMPDIR/release"
    mkdir -p "$release/clean" "$release/planted"
    echo "quillorn" >"$release/clean/README.txt"
    printf 'log: %s/windows-libraries-0/build/src/x.c\n' "$QUILLORN_CACHE" >"$release/planted/quillorn.exe"
    (cd "$release/clean" && cmake -E tar cf ../clean.zip --format=zip README.txt)
    (cd "$release/planted" && cmake -E tar cf ../planted.zip --format=zip quillorn.exe)
    run "$repo/.ci/check-paths" "$release/clean.zip"
    assert_success
    run --separate-stderr "$repo/.ci/check-paths" "$release/planted.zip"
    assert_failure
    grep -qF "quillorn.exe holds $QUILLORN_CACHE" <<<"$stderr"
}
