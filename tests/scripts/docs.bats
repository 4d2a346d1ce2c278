# The README and docs/ against the tree: as they stand, and in a clone with
# pages naming what is not there and a script that no page names.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

setup_file() {
    local planted="$BATS_FILE_TMPDIR/planted docs"
    git clone -q "$repo" "$planted"
    # shellcheck disable=SC2016 # a page's text, not an expansion
    echo 'Run `scripts/gone` first.' >>"$planted/docs/testing.md"
    # shellcheck disable=SC2016 # a page's text, not an expansion
    printf '%s\n' 'See `src/game.cpp:115` and `src/game.cpp:Game::Vanished`.' \
        'The SDL patch 99-gone.patch and the test gone_test.cpp did it.' >>"$planted/docs/coverage.md"
    printf '#!/bin/sh\n' >"$planted/scripts/unnamed"
    git -C "$planted" add scripts/unnamed
    # Two goals for one figure, on two pages, and a goal without its figure.
    printf '%s\n' '| planted figure, game / least page (goal 1.5) | 1.0 |' >>"$planted/docs/web.md"
    printf '%s\n' '| Planted figure, game / least  page (goal 1.2) | 1.0 |' >>"$planted/docs/benchmark.md"
    printf '%s\n' 'CI now takes 10 minutes (goal for ci on two cores: 1,200 s), the goal of 25.' >>"$planted/docs/testing.md"
    "$BATS_TEST_DIRNAME/check-docs" "$planted" >"$BATS_FILE_TMPDIR/found" 2>&1 3>&- || true
}

found() {
    grep -q -- "$1" "$BATS_FILE_TMPDIR/found" || fail "check-docs did not find \"$1\"; it said: $(cat "$BATS_FILE_TMPDIR/found")"
}

@test "the README and docs/ name only what is there, and every script" {
    run "$BATS_TEST_DIRNAME/check-docs" "$repo"
    assert_success
}

@test "a page naming a script that is gone fails" {
    found "^docs/testing.md names scripts/gone,"
}

@test "a script that no page names fails" {
    found "^scripts/unnamed is named on no page"
}

@test "a place in a file given by its line fails" {
    found "^docs/coverage.md gives a place in src/game.cpp by its line (src/game.cpp:115)"
}

@test "a place by a name that its file no longer holds fails" {
    found "^docs/coverage.md names Game::Vanished in src/game.cpp, which that file no longer holds"
}

@test "a patch or a test file named in prose that is not there fails" {
    found "^docs/coverage.md names 99-gone.patch, which is no file of the repository"
    found "^docs/coverage.md names gone_test.cpp, which is no file of the repository"
}

@test "two pages giving one figure different goals fails, naming both" {
    found '^the pages give different goals for "planted figure, game / least page": 1.2 in docs/benchmark.md; 1.5 in docs/web.md'
}

@test "a goal without its figure fails" {
    found '^docs/testing.md, line [0-9]*, gives a goal without its figure ("goal of 25")'
}
