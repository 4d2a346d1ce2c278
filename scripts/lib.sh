# Shared by the scripts here: installing what is missing,
# building, running a test suite, and a virtual X server for machines
# without a screen.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/project"

# The packages listed in the given files of scripts/, without comments.
listed_packages() {
    local list
    for list in "$@"; do
        grep -v -e '^#' -e '^[[:space:]]*$' "$repo/scripts/$list"
    done
}

# Installs the named Debian packages that are missing, without recommends.
install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0

    if [[ $(id -u) -ne 0 ]]; then
        echo "These packages are missing; install them and run this again:" >&2
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}"
    # The package lists may be absent or stale on a new machine.
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures $1 (default: project/) with any further CMake options.
configure_game() {
    local dir=${1:-$build}
    shift || true
    cmake -S "$repo" -B "$dir" "$@" >/dev/null
}

# Builds $1 (default: project/), all of it or only the targets that follow.
build_game() {
    local dir=${1:-$build}
    shift || true
    local targets=()
    [[ $# -gt 0 ]] && targets=(--target "$@")
    cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}

# Runs the suite of build directory $1 with any further ctest options; a
# skipped test means a set-up that did not happen, so it fails the run.
run_suite() {
    local dir=$1
    shift
    local log="$dir/ctest.log"
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "$@" | tee "$log"
    if grep -q "(Skipped)" "$log"; then
        echo "Some tests were skipped: every test must run." >&2
        exit 1
    fi
}

# Starts Xvfb on a free display when there is no display, and exports DISPLAY.
xvfb_pid=
start_xvfb_if_needed() {
    [[ -n "${DISPLAY:-}" ]] && return 0
    local number_file
    number_file=$(mktemp)
    # In a session of its own, so that Ctrl-C reaches the game's launcher, not the server.
    setsid Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$number_file" 2>/dev/null &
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
    export DISPLAY=":$(head -n1 "$number_file")"
    rm -f "$number_file"
    echo "No display: started a virtual X server (Xvfb) on $DISPLAY"
}

stop_xvfb() {
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    return 0
}
