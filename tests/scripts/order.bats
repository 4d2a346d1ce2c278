# The scripts in one clone of the tree, in this order, each whatever ran
# before it: the game played and closed with Ctrl-C, the suite, the Windows
# zip's tests, then the suite again, without the Wine tests. The suite runs
# its start-up tests alone (in both of its builds): what ran before shows in
# what the builds hold and list, not in how long they run. The library cache
# is the caller's, and the clone is at one path there, whatever this tree's:
# a compile's paths are part of its ccache key (the sanitized build's
# coverage names its folder), so the next run's compiles find this one's
# objects. One run at a time uses it.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

setup_file() {
    export real_cache order
    real_cache=$(cache_dir)
    order="$real_cache/scripts in order/quillorn"
    mkdir -p "$(dirname "$order")"
    # Held by this file's tests alone: the scripts they run are not handed
    # it, as a virtual X server they start (in a session of its own) would
    # hold it on after a run that CI killed, and the next run would wait for
    # ever.
    exec {order_lock}>"$order.lock"
    flock "$order_lock"
    export order_lock
    rm -rf "$order"
    git clone -q "$repo" "$order"
    (cd "$repo" && git ls-files -z | xargs -0 cp --parents -t "$order")
}

teardown_file() {
    exec {order_lock}>&-
}

in_order() { # SCRIPT...: run in the clone, without a display, as a developer would
    run env -u DISPLAY QUILLORN_CACHE="$real_cache" "$@" 3>&- {order_lock}>&-
}

# Two tests at a time, as this file runs beside CI's own suites; each test
# starts an X server of its own, from :100 on.
suite=(-R '^ProgramTest\.' -j 2)

lists() { # PRESET: the tests that preset's build lists
    ctest --test-dir "$(cd "$order" && cmake -DPRESET="$1" -P cmake/preset-dir.cmake)" -N
}

@test "in a new clone, scripts/play shows the window, and Ctrl-C closes it" {
    local out="$BATS_TEST_TMPDIR/out" _
    # The game's script gets a process group of its own, as a terminal's
    # foreground job has, and Ctrl-C's signal as a terminal gives it: a
    # script run in the background may have been started with it ignored,
    # and a shell cannot trap a signal that it was started with ignored.
    set -m
    env -u DISPLAY QUILLORN_CACHE="$real_cache" /usr/bin/python3 -c \
        'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' \
        "$order/scripts/play" >"$out" 2>&1 3>&- {order_lock}>&- &
    local play=$!
    set +m
    for _ in $(seq 600); do
        grep -q "^Press Ctrl-C" "$out" && break
        kill -0 "$play" 2>/dev/null || break
        sleep 0.5
    done
    kill -INT -- "-$play" 2>/dev/null || true
    local status=0
    wait "$play" || status=$?
    [[ $status -eq 0 ]] || fail "scripts/play ended with $status: $(tail -n 30 "$out")"
    grep -q "^Game Stopped!" "$out"
    grep -q "^Screenshot of the window: " "$out"
}

@test "then scripts/test passes" {
    in_order "$order/scripts/test" "${suite[@]}"
    assert_success
}

@test "then scripts/test-windows passes; and the build lists its Wine tests" {
    in_order "$order/scripts/test-windows"
    assert_success
    run lists windows-tests
    assert_output --partial "WineTest."
}

@test "then scripts/test passes again; with no Wine test in its suite" {
    in_order "$order/scripts/test" "${suite[@]}"
    assert_success
    run lists tests
    assert_success
    refute_output --partial "WineTest."
}
