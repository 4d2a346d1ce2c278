# The virtual X server outlives its clients: a property set on its root
# window is still there once the client that set it has left, and a new one
# connects. A server that resets when its last client leaves clears it.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

@test "the virtual X server keeps what was set on it after its clients leave" {
    # shellcheck source=scripts/lib/packages.sh
    source "$repo/scripts/lib/packages.sh"
    # shellcheck source=scripts/lib/xserver.sh
    source "$repo/scripts/lib/xserver.sh"
    install_packages xvfb x11-utils
    unset DISPLAY
    # shellcheck disable=SC2119 # the server started here, not in a chroot
    start_xvfb 3>&-
    xprop -root -f QUILLORN_KEPT 8s -set QUILLORN_KEPT kept
    # A reset begins as the last client leaves; give it the time it takes.
    sleep 1
    local _ kept=
    for _ in $(seq 10); do
        if xprop -root QUILLORN_KEPT 2>/dev/null | grep -q '"kept"'; then
            kept=yes
            break
        fi
        sleep 0.2
    done
    stop_xvfb
    [[ -n $kept ]] || fail "the root window of $DISPLAY has lost the property set on it"
}
