# shellcheck shell=bash
# Runs beside CI's steps, sourced by .ci/run: each in a session of its own,
# its output in project-ci/NAME.log and its exit status in
# project-ci/NAME.status, written by the run itself. Bash's own record of a
# child that ended long before it is waited for can be lost (a cold run
# forks past the machine's pid_max), so the file, not `wait`, says how it
# ended.

# Each run's process, command, log, status file and start.
declare -A beside_run=() beside_command=() beside_log=() beside_status=() beside_start=()

# Starts a run beside the steps. In a session of its own, so that a failed
# step can end it with all it started.
begin_beside() { # NAME COMMAND...
    local name=$1
    shift
    mkdir -p project-ci
    beside_command[$name]="$*"
    beside_log[$name]="project-ci/$name.log"
    beside_status[$name]="project-ci/$name.status"
    beside_start[$name]=$EPOCHSECONDS
    rm -f "${beside_status[$name]}"
    # shellcheck disable=SC2016 # expanded by that shell
    setsid bash -c '"$@"; echo $? >"$0.new" && mv "$0.new" "$0"' \
        "${beside_status[$name]}" "$@" >"${beside_log[$name]}" 2>&1 &
    beside_run[$name]=$!
}

# Waits for a run beside, prints its output, and keeps its time for the
# table (steps, as .ci/run keeps it): from its start to its last line (its
# log's last change), which may be long before this wait. A failed run
# fails here, saying what it was.
end_beside() { # NAME WHAT
    local name=$1 pid=${beside_run[$1]} status took
    # Its status is in its file; wait only saves polling while it runs.
    wait "$pid" 2>/dev/null || true
    while [[ ! -e ${beside_status[$name]} ]] && kill -0 "$pid" 2>/dev/null; do
        sleep 1
    done
    unset "beside_run[$name]"
    cat "${beside_log[$name]}"
    took=$(($(stat -c %Y "${beside_log[$name]}") - beside_start[$name]))
    steps+=("$took ${beside_command[$name]} (beside the others, from its start to its last line)")
    if ! status=$(cat "${beside_status[$name]}" 2>/dev/null); then
        echo "$2 ended without its exit status: it was killed (above)" >&2
        return 1
    fi
    if [[ $status -ne 0 ]]; then
        echo "$2 failed (above)" >&2
        return 1
    fi
}

# Ends the runs beside that have not ended, with all they started. unshare
# ignores SIGTERM while it waits; its --kill-child passes SIGKILL on. A run
# that has written its status has ended, and its process group's number may
# be another's by now.
end_all_beside() {
    local name
    for name in "${!beside_run[@]}"; do
        [[ -e ${beside_status[$name]} ]] ||
            kill -KILL -- "-${beside_run[$name]}" 2>/dev/null || true
    done
}

# The runs beside that were still going when CI ended, named for its last
# lines.
report_unended_beside() {
    local name
    for name in "${!beside_run[@]}"; do
        echo "(the run failed after the steps above; the output of ${beside_command[$name]}, which it ended: ${beside_log[$name]})"
    done
}
