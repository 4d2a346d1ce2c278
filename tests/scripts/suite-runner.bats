# The suite runner: a disabled or skipped test fails a run, as a failing one
# does. Each suite is a test preset of a project of the check's own.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

setup_file() {
    # shellcheck source=scripts/lib/build.sh
    source "$repo/scripts/lib/build.sh"
    local suites="$BATS_FILE_TMPDIR/suites" name
    mkdir -p "$suites"
    {
        echo '{"version": 6, "configurePresets": ['
        for name in passing disabled skipped failing; do
            echo "{\"name\": \"$name\", \"binaryDir\": \"\${sourceDir}/$name\"}$([[ $name == failing ]] || echo ,)"
        done
        echo '], "testPresets": ['
        for name in passing disabled skipped failing; do
            echo "{\"name\": \"$name\", \"configurePreset\": \"$name\"}$([[ $name == failing ]] || echo ,)"
        done
        echo ']}'
    } >"$suites/CMakePresets.json"
    suite_with() { # NAME, then the lines of a CTestTestfile.cmake
        mkdir -p "$suites/$1"
        printf '%s\n' "${@:2}" >"$suites/$1/CTestTestfile.cmake"
    }
    suite_with passing "add_test(runs true)"
    suite_with disabled "add_test(runs true)" "add_test(off true)" "set_tests_properties(off PROPERTIES DISABLED TRUE)"
    suite_with skipped "add_test(runs true)" "add_test(skips sh -c \"exit 77\")" \
        "set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)"
    suite_with failing "add_test(runs true)" "add_test(fails false)"
}

run_suite_of() { # SUITE: run_suite on it, as a script of scripts/ runs it
    # shellcheck disable=SC2016 # expanded by that shell
    run --separate-stderr bash -c 'set -euo pipefail; source "$1"; repo=$2; run_suite "$3"' run-suite "$repo/scripts/lib/build.sh" \
        "$BATS_FILE_TMPDIR/suites" "$1"
}

@test "run_suite passes a suite whose every test ran" {
    run_suite_of passing
    assert_success
}

@test "run_suite fails a suite with a disabled test" {
    run_suite_of disabled
    assert_failure
    grep -q "skipped or disabled" <<<"$stderr"
}

@test "run_suite fails a suite with a skipped test" {
    run_suite_of skipped
    assert_failure
    grep -q "skipped or disabled" <<<"$stderr"
}

@test "run_suite fails a suite with a failing test, with ctest's status" {
    run_suite_of failing
    assert_equal "$status" 8
}
