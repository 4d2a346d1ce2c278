# shellcheck shell=bash
# A virtual X server for machines without a screen, and for tests that want
# one of their own.

# The server start_xvfb started, to stop.
xvfb_pid=

# Starts Xvfb on a free display when there is no display, and exports DISPLAY.
start_xvfb_if_needed() {
    [[ -n "${DISPLAY:-}" ]] && return 0
    # shellcheck disable=SC2119 # the server started here, not in a chroot
    start_xvfb
    echo "No display: started a virtual X server (Xvfb) on $DISPLAY"
}

# Starts Xvfb on a free display, through the command given if any (such as
# chroot ROOT), and exports DISPLAY.
# shellcheck disable=SC2120 # scripts/test-linux passes the chroot
start_xvfb() {
    local number_file
    number_file=$(mktemp)
    # In a session of its own, so that Ctrl-C reaches the game's launcher, not
    # the server. Without -noreset the server resets when its last client
    # leaves, and a game that connects meanwhile cannot open its display.
    setsid "$@" Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$number_file" 2>/dev/null &
    xvfb_pid=$!
    local _
    for _ in $(seq 100); do
        [[ -s "$number_file" ]] && break
        sleep 0.1
    done
    if [[ ! -s "$number_file" ]]; then
        echo "Xvfb did not start" >&2
        exit 1
    fi
    DISPLAY=":$(head -n1 "$number_file")"
    export DISPLAY
    rm -f "$number_file"
}

stop_xvfb() {
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    return 0
}
