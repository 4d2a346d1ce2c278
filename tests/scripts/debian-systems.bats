# The minimal Debian systems: each one's key follows its suite's InRelease
# and its package list, an InRelease that cannot be read stops the run in one
# line, a chroot trusts the certificate authorities that the machine trusts,
# and a run killed midway leaves nothing the next run does not clear. The
# key's mirror is one on the loopback.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

setup_file() {
    mkdir -p "$BATS_FILE_TMPDIR/mirror/debian/dists/bookworm"
    echo "the suite as it was" >"$BATS_FILE_TMPDIR/mirror/debian/dists/bookworm/InRelease"
    serve_on_loopback "$BATS_FILE_TMPDIR/mirror"
}

teardown_file() {
    stop_server
}

key_of() { # RELEASE PACKAGE...: the system's key, from the loopback's mirror
    # shellcheck disable=SC2016 # expanded by that shell
    QUILLORN_DEBIAN_MIRROR="http://127.0.0.1:$port/debian/" bash -c 'set -euo pipefail; source "$1"; shift; system_key "$@"' \
        key "$repo/scripts/lib/debian.sh" "$@"
}

@test "a system's key stays while the suite's InRelease does; changes with it; and with the package list" {
    local first
    first=$(key_of 12 base-files)
    assert_equal "$(key_of 12 base-files)" "$first"
    echo "the suite, updated" >"$BATS_FILE_TMPDIR/mirror/debian/dists/bookworm/InRelease"
    local updated
    updated=$(key_of 12 base-files)
    [[ "$updated" != "$first" ]] || fail "the key stayed $first when the InRelease changed"
    [[ "$(key_of 12 base-files dpkg)" != "$updated" ]] || fail "the key stayed $updated with another package"
}

@test "an InRelease that cannot be read stops the run with one line" {
    run --separate-stderr key_of 13 base-files
    only_line "^Cannot read http://127.0.0.1:$port/debian/dists/trixie/InRelease: .*404"
}

@test "a chroot trusts an authority that the machine trusts" {
    # shellcheck source=scripts/lib/packages.sh
    source "$repo/scripts/lib/packages.sh"
    install_packages openssl
    # The machine's authorities and one of the check's own, bound over the
    # machine's folder in a mount namespace of the check's alone.
    local planted="$BATS_TEST_TMPDIR/authorities" root="$BATS_TEST_TMPDIR/debian-12"
    mkdir -p "$planted"
    cp -r /usr/local/share/ca-certificates/. "$planted/"
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Quillorn planted authority" \
        -keyout "$BATS_TEST_TMPDIR/key.pem" -out "$planted/quillorn-planted.crt" 2>/dev/null
    # shellcheck disable=SC2016 # expanded by that shell
    run unshare --mount --propagation private --pid --fork --kill-child --mount-proc bash -c '
        set -euo pipefail
        mount --bind "$1" /usr/local/share/ca-certificates
        source "$2/scripts/lib/debian.sh"
        mapfile -t packages < <(listed_packages linux-desktop)
        make_chroot 12 "$3" "${packages[@]}"' trust "$planted" "$repo" "$root" 3>&-
    assert_success
    local body
    body=$(sed '/-----/d' "$planted/quillorn-planted.crt" | tr -d '\n')
    tr -d '\n' <"$root/etc/ssl/certs/ca-certificates.crt" | grep -qF "$body" ||
        fail "the chroot's bundle lacks the planted authority"
    rm -rf --one-file-system "$root" "$root.lock"
}

# The test above sources base.sh again, which sets repo to what it was.
# shellcheck disable=SC2031
@test "a run killed while it makes a system leaves its scratch in the cache, and the next run clears it" {
    local cache="$BATS_TEST_TMPDIR/systems" before
    before=$(ls -d /tmp/mmdebstrap.* 2>/dev/null || true)
    # shellcheck disable=SC2016 # expanded by that shell
    local make='set -euo pipefail; source "$1/scripts/lib/debian.sh"; system_tar 12 base-files'
    QUILLORN_SYSTEMS_CACHE=$cache setsid bash -c "$make" make "$repo" >"$BATS_TEST_TMPDIR/killed.log" 2>&1 3>&- &
    local run=$! _
    for _ in $(seq 600); do
        compgen -G "$cache/*.scratch/*/var/lib/dpkg/*" >/dev/null && break
        kill -0 "$run" 2>/dev/null || break
        sleep 0.5
    done
    kill -KILL -- "-$run" 2>/dev/null || true
    wait "$run" || true
    local leaked
    mapfile -t leaked < <(comm -13 <(echo "$before") <(ls -d /tmp/mmdebstrap.* 2>/dev/null || true))
    [[ ${#leaked[@]} -eq 0 ]] || rm -rf --one-file-system "${leaked[@]}"
    [[ ${#leaked[@]} -eq 0 ]] || fail "the killed run left ${leaked[*]} behind in /tmp"
    compgen -G "$cache/*.scratch/*/var/lib/dpkg/*" >/dev/null ||
        fail "the run was not making a system in the cache's scratch: $(cat "$BATS_TEST_TMPDIR/killed.log")"
    QUILLORN_SYSTEMS_CACHE=$cache run bash -c "$make" make "$repo" 3>&-
    assert_success
    compgen -G "$cache/*.scratch" >/dev/null && fail "the scratch outlived the next run: $(ls "$cache")"
    compgen -G "$cache/debian-12-*.tar" >/dev/null || fail "no system was made: $output"
}
