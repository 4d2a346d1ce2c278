# The lint's caches. clang-tidy's: a file found clean is passed over next
# time, and read again once a header it includes has changed, so a finding
# there still fails; the record serves every clone. shellcheck's: scripts
# found clean are passed over until one of them changes, a library they
# source among them.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

setup_file() {
    # shellcheck source=scripts/lib/packages.sh
    source "$repo/scripts/lib/packages.sh"
    install_packages clang clang-tidy shellcheck
}

@test "clang-tidy reads a new file, and finds it clean; the clean file is passed over next time; a finding in a header it includes fails the run; with status 1" {
    local tidy="$BATS_TEST_TMPDIR/tidy"
    mkdir -p "$tidy"
    printf '%s\n' "Checks: '-*,modernize-use-nullptr'" "WarningsAsErrors: '*'" "HeaderFilterRegex: '.*'" >"$tidy/.clang-tidy"
    echo 'inline int* nothing() { return nullptr; }' >"$tidy/nothing.h"
    printf '#include "nothing.h"\nint main() { return nothing() != nullptr; }\n' >"$tidy/main.cpp"
    printf '[{"directory": "%s", "file": "%s", "command": "clang++ -std=c++17 -c main.cpp -o main.o"}]\n' \
        "$tidy" "$tidy/main.cpp" >"$tidy/compile_commands.json"
    tidy_run() { run --separate-stderr "$repo/scripts/lib/clang-tidy-cached" "$tidy" "$tidy/cache" "$tidy/log" "$tidy/main.cpp"; }
    tidy_run
    assert_line --regexp "^1 files read"
    tidy_run
    assert_line --regexp "^0 files read, 1 found clean before"
    echo 'inline int* nothing() { return 0; }' >"$tidy/nothing.h"
    tidy_run
    assert_output --partial "use nullptr"
    assert_equal "$status" 1
}

@test "a file found clean in one clone is passed over in another" {
    local clone tree
    for clone in one-clone another; do
        tree="$BATS_TEST_TMPDIR/$clone/quillorn"
        mkdir -p "$tree/scripts/lib" "$tree/src"
        cp "$repo/scripts/lib/clang-tidy-cached" "$tree/scripts/lib/"
        printf '%s\n' "Checks: '-*,modernize-use-nullptr'" "WarningsAsErrors: '*'" "HeaderFilterRegex: '.*'" >"$tree/.clang-tidy"
        echo 'int main() { return 0; }' >"$tree/src/main.cpp"
        printf '[{"directory": "%s", "file": "%s", "command": "clang++ -std=c++17 -I%s/src -c main.cpp -o main.o"}]\n' \
            "$tree/src" "$tree/src/main.cpp" "$tree" >"$tree/src/compile_commands.json"
        run --separate-stderr "$tree/scripts/lib/clang-tidy-cached" "$tree/src" "$BATS_TEST_TMPDIR/one record" "$tree/log" "$tree/src/main.cpp"
    done
    assert_line --regexp "^0 files read, 1 found clean before"
}

@test "shellcheck reads new scripts and finds them clean; the same scripts are passed over next time; a finding in a library they source fails the run, with status 1" {
    local tree="$BATS_TEST_TMPDIR/shell"
    mkdir -p "$tree/lib"
    cp "$repo/.shellcheckrc" "$tree/"
    # shellcheck disable=SC2016 # the script's own expansions
    printf '%s\n' '#!/usr/bin/env bash' '# shellcheck source=lib/base.sh' 'source "$(dirname "$0")/lib/base.sh"' 'greet' >"$tree/run"
    printf '%s\n' '# shellcheck shell=bash' 'greet() { echo hello; }' >"$tree/lib/base.sh"
    # From the top of the tree, as the lint runs it.
    cd "$tree"
    shell_run() { run "$repo/scripts/lib/shellcheck-cached" "$tree/cache" run lib/base.sh; }
    shell_run
    assert_success
    assert_line "2 files read"
    shell_run
    assert_success
    assert_line "0 files read, 2 found clean before with the same files"
    # shellcheck disable=SC2016 # the library's own expansion
    printf '%s\n' '# shellcheck shell=bash' 'greet() { echo $1; }' >"$tree/lib/base.sh"
    shell_run
    assert_output --partial "SC2086"
    assert_equal "$status" 1
}
