# The chroots: scripts/test-on-debian killed outright while a script runs in
# its chroot (of this machine's release: CI runs the other one's at the same
# time) leaves no mount of it on the machine and nothing it started living
# on, and removing the chroot leaves the machine's own /dev alone; the
# chroot's scripts stop at the first that fails.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

setup_file() {
    release=$(sed -n 's/^VERSION_ID="\?\([0-9]*\)"\?$/\1/p' /etc/os-release)
    export chroot_root="$repo/project-debian-$release"
    # What /dev holds now: removing the chroot, whose /dev is bound to it,
    # must take none of it away (a device plugged in meanwhile is no fault).
    find /dev -maxdepth 1 | sort >"$BATS_FILE_TMPDIR/devices-before"
    "$repo/scripts/test-on-debian" "$release" tests/scripts/hold-in-chroot >"$BATS_FILE_TMPDIR/held" 2>&1 3>&- &
    export holder=$!
    # Killed by a test: bash need not report it.
    disown "$holder"
}

teardown_file() {
    kill -KILL "$holder" 2>/dev/null || true
}

mounts_under() { awk -v root="$1" '$2 == root || index($2, root "/") == 1' /proc/self/mounts; }

# The holder's own processes, its script in the chroot among them; not
# another run's on this machine.
descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1"); do
        echo "$child"
        descendants "$child"
    done
}

@test "the chroot runs the script, with /dev and /proc bound in; and its mounts are the run's alone" {
    local _
    # The first run makes the system: minutes, not seconds.
    for _ in $(seq 1200); do
        [[ -e "$chroot_root/tmp/quillorn-holding" ]] && break
        kill -0 "$holder" 2>/dev/null || break
        sleep 0.5
    done
    [[ -e "$chroot_root/tmp/quillorn-holding" ]] || fail "the script did not run: $(tail -n 30 "$BATS_FILE_TMPDIR/held")"
    assert_equal "$(mounts_under "$chroot_root")" ""
}

@test "it holds the chroot until it is killed; killed outright, it leaves no mount under the chroot; nor any of its processes running; removing the chroot leaves the machine's /dev whole" {
    local held_by
    held_by=$(descendants "$holder")
    [[ -n "$held_by" ]] || fail "no process was found under the holder"
    kill -KILL "$holder"
    wait "$holder" 2>/dev/null || true
    sleep 1
    assert_equal "$(mounts_under "$chroot_root")" ""
    # Those of them still running, as "PID COMMAND": a process that has
    # ended but not been waited for yet (a zombie) runs no more. A process
    # being killed may take a moment to end (its namespace's last one waits
    # for the others): they are given up to a minute.
    still_running() {
        local pid state
        for pid in $held_by; do
            state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || continue
            [[ "$state" == Z ]] || echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
        done
    }
    local running _
    for _ in $(seq 600); do
        running=$(still_running)
        [[ -z "$running" ]] && break
        sleep 0.1
    done
    [[ -z "$running" ]] || fail "still running a minute after: $running"
    rm -rf "$chroot_root"
    assert [ -c /dev/null ]
    assert_equal "$(find /dev -maxdepth 1 | sort | comm -23 "$BATS_FILE_TMPDIR/devices-before" -)" ""
}

@test "the chroot's scripts stop at the first that fails, with its status, in one line" {
    printf '#!/bin/sh\nexit 3\n' >"$BATS_TEST_TMPDIR/fails"
    printf '#!/bin/sh\ntouch "%s"\n' "$BATS_TEST_TMPDIR/ran-after" >"$BATS_TEST_TMPDIR/after"
    chmod +x "$BATS_TEST_TMPDIR/fails" "$BATS_TEST_TMPDIR/after"
    run --separate-stderr "$repo/scripts/lib/run-each" "$BATS_TEST_TMPDIR/fails" "$BATS_TEST_TMPDIR/after"
    assert_equal "$status" 3
    assert [ ! -e "$BATS_TEST_TMPDIR/ran-after" ]
    only_line "^$BATS_TEST_TMPDIR/fails failed (status 3) after [0-9]* s$"
}
