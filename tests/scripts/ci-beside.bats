# CI's runs beside its steps end as they ended: the shell's own record of a
# child that ended long before it was waited for can be gone by then (here
# taken by a wait of the check's own), and a run killed outright says so.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

setup() {
    cd "$BATS_TEST_TMPDIR" || fail "no test folder"
    # shellcheck source=.ci/beside.sh
    source "$repo/.ci/beside.sh"
    steps=()
}

# Starts NAME running COMMAND, lets it end, and waits for it as bash would
# have, so that end_beside finds no status of bash's own.
ended_unrecorded() { # NAME COMMAND...
    begin_beside "$@"
    wait "${beside_run[$1]}" || true
}

# Waits until process $1 leads a process group of its own, as setsid makes
# it once it runs.
until_group_leader() {
    local _
    for _ in $(seq 100); do
        [[ $(ps -o pgid= -p "$1" | tr -d ' ') == "$1" ]] && return
        sleep 0.05
    done
    fail "process $1 never led a group of its own"
}

@test "a run beside that passed passes, and one that failed fails, when the shell has no record of either" {
    ended_unrecorded passed bash -c 'echo passed output'
    end_beside passed "The passing run" >"$BATS_TEST_TMPDIR/output" ||
        fail "the passing run failed: $(cat "$BATS_TEST_TMPDIR/output")"
    assert_equal "$(cat "$BATS_TEST_TMPDIR/output")" "passed output"
    [[ ${steps[*]} == *"bash -c echo passed output (beside the others"* ]] ||
        fail "the table has no line for the run: ${steps[*]}"

    ended_unrecorded failed bash -c 'exit 3'
    run --separate-stderr end_beside failed "The failing run"
    only_line "^The failing run failed (above)$"
}

@test "a run beside killed outright says it was killed; CI's end leaves a run that has ended alone" {
    begin_beside killed sleep 60
    until_group_leader "${beside_run[killed]}"
    kill -KILL -- "-${beside_run[killed]}"
    run --separate-stderr end_beside killed "The killed run"
    only_line "^The killed run ended without its exit status: it was killed (above)$"

    ended_unrecorded ended true
    # Its process group's number now another's.
    setsid sleep 60 &
    local other=$!
    until_group_leader "$other"
    beside_run[ended]=$other
    end_all_beside
    # Ended by this TERM, not before by a KILL.
    local status=0
    kill -TERM "$other"
    wait "$other" || status=$?
    [[ $status -eq 143 ]] || fail "CI's end killed the group that took an ended run's number (status $status)"
}
