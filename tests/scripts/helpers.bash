# shellcheck shell=bash
# Shared by the scripts' checks, tests/scripts/*.bats: bats-support and
# bats-assert, the scripts' own library, the checks of a failure told in one
# line, and a server on the loopback.
bats_require_minimum_version 1.5.0
bats_load_library bats-support
bats_load_library bats-assert
# shellcheck source=scripts/lib/base.sh
source "$BATS_TEST_DIRNAME/../../scripts/lib/base.sh"

# The last run (run --separate-stderr) failed, printed nothing, and its
# error output is one line that matches $1 (a grep pattern).
# shellcheck disable=SC2154 # stderr and stderr_lines are set by bats' run
only_line() {
    assert_failure
    assert_output ''
    [[ ${#stderr_lines[@]} -eq 1 ]] || fail "not one line of error output, but: $stderr"
    grep -q -- "$1" <<<"$stderr" || fail "the line does not match \"$1\": $stderr"
}

# The same, but for the lines before it that say what is fetched.
# shellcheck disable=SC2154 # stderr is set by bats' run
fails_with_line() {
    assert_failure
    assert_output ''
    local said
    said=$(grep -v '^Fetching ' <<<"$stderr" || true)
    [[ -n $said && $(wc -l <<<"$said") -eq 1 ]] || fail "not one line besides the fetching, but: $stderr"
    grep -q -- "$1" <<<"$said" || fail "the line does not match \"$1\": $said"
}

# Serves folder $1 on the loopback, on a free port, and exports port and
# server_pid for the file's tests (stop_server ends it).
serve_on_loopback() {
    local log="$BATS_FILE_TMPDIR/server.log" _
    # There before the server opens it: on busy cores the server's fork may
    # open it after the first look.
    : >"$log"
    /usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$1" 0 >"$log" 2>&1 3>&- &
    server_pid=$!
    for _ in $(seq 600); do
        port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$log")
        [[ -n "$port" ]] && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z "$port" ]]; then
        echo "The loopback server did not start: $(cat "$log")" >&2
        return 1
    fi
    export port server_pid
}

stop_server() {
    [[ -z "${server_pid:-}" ]] || kill "$server_pid" 2>/dev/null || true
}

# A port on the loopback that nothing listens on.
closed_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
