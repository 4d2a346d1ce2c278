# CI's first step: a disk that cannot hold the run ends it at once, in one
# line, not a step midway. The disk is a small one of the check's own, in a
# mount namespace of its own.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

@test "a disk without room for the build folders and caches ends CI at its start, in one line" {
    local disk="$BATS_TEST_TMPDIR/disk"
    mkdir -p "$disk"
    # shellcheck disable=SC2016 # expanded by that shell
    run --separate-stderr unshare --mount --propagation private bash -c '
        mount -t tmpfs -o size=64M tmpfs "$1"
        mkdir "$1/clone"
        cp -r "$2/.ci" "$2/scripts" "$1/clone/"
        QUILLORN_CACHE="$1/cache" "$1/clone/.ci/check-disk"' check "$disk" "$repo"
    only_line "^CI needs about [0-9]* GB free on the disk of $disk/clone, for the build folders .* and what the caches lack .*; it has 0\.[01] GB$"
}
