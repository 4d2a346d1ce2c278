# The library sources, fetched from a mirror that a server on the loopback
# serves: a good one, one with a damaged tarball, a project's own archive,
# then none at all. Each run's sources cache is its own, and nothing but the
# mirror is asked.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

setup_file() {
    # shellcheck source=scripts/lib/sources.sh
    source "$repo/scripts/lib/sources.sh"
    install_packages curl
    local name
    sources=$(third_party_dir)
    export sources mirror="$BATS_FILE_TMPDIR/mirror" damaged=SDL2-2.32.10.tar.xz
    mkdir -p "$mirror/damaged"
    while read -r _ name; do
        cp "$sources/$name" "$mirror/$name"
        cp "$sources/$name" "$mirror/damaged/$name"
    done <"$repo/scripts/lib/third-party.sha256"
    head -c 100000 "$sources/$damaged" >"$mirror/damaged/$damaged"
    # A project's own archive of the release: the same files under another
    # top folder, packed otherwise.
    local unpacked="$BATS_FILE_TMPDIR/unpacked"
    mkdir -p "$mirror/project" "$unpacked"
    tar -xf "$sources/zlib-1.3.1.tar.xz" -C "$unpacked"
    mv "$unpacked/zlib-1.3.1" "$unpacked/zlib-v1.3.1"
    tar -C "$unpacked" -czf "$mirror/project/zlib-1.3.1.tar.xz" zlib-v1.3.1
    serve_on_loopback "$mirror"
}

teardown_file() {
    stop_server
}

# Runs scripts/fetch-sources with sources cache $1 and mirror folder $2.
fetch_from() {
    run --separate-stderr env -u QUILLORN_THIRD_PARTY QUILLORN_MIRROR_ONLY=yes QUILLORN_SYSTEMS_CACHE="$1" \
        QUILLORN_MIRROR="http://127.0.0.1:$port$2" "$repo/scripts/fetch-sources"
}

@test "the tarballs of a mirror on the loopback are fetched; checked, and kept in the sources cache" {
    local fetched="$BATS_FILE_TMPDIR/fetched"
    fetch_from "$fetched" ""
    assert_success
    assert_output "$fetched/sources"
    (cd "$fetched/sources" && sha256sum --strict -c "$repo/scripts/lib/third-party.sha256")
}

@test "a damaged tarball is refused in one line, naming the file and the address; and nothing of it is kept, where the tarballs before it are" {
    local refused="$BATS_FILE_TMPDIR/refused"
    fetch_from "$refused" /damaged
    fails_with_line "^Could not fetch $damaged from http://127.0.0.1:$port/damaged/$damaged (does not match its checksum); nothing of it was kept$"
    assert [ -f "$refused/sources/physfs-3.2.0.tar.xz" ]
    assert_equal "$(find "$refused" -name "$damaged*")" ""
}

@test "a project's archive of the same files is kept repacked, under the pinned name and top folder; and is taken as it is next time; also when handed on as QUILLORN_THIRD_PARTY, as a chroot gets it" {
    local repacked="$BATS_FILE_TMPDIR/repacked/sources" name
    mkdir -p "$repacked"
    while read -r _ name; do
        [[ $name == zlib-* ]] || cp "$sources/$name" "$repacked/"
    done <"$repo/scripts/lib/third-party.sha256"
    fetch_from "$BATS_FILE_TMPDIR/repacked" /project
    assert_success
    assert_equal "$(tar -tf "$repacked/zlib-1.3.1.tar.xz" | sed 's|/.*||' | sort -u)" zlib-1.3.1
    cmp <(tar -xOf "$repacked/zlib-1.3.1.tar.xz" zlib-1.3.1/zlib.h) <(tar -xOf "$sources/zlib-1.3.1.tar.xz" zlib-1.3.1/zlib.h)

    fetch_from "$BATS_FILE_TMPDIR/repacked" /damaged
    assert_success
    assert_equal "$stderr" ""

    # shellcheck disable=SC2016 # expanded by that shell
    run env QUILLORN_THIRD_PARTY="$repacked" bash -c 'source "$1" && third_party_dir' sources "$repo/scripts/lib/sources.sh"
    assert_success
}

# A build with an empty cache and no mirror to be had stops on the first
# tarball, in one line, before anything else; a folder of tarballs that do
# not match stops it too. In a clone of its own that holds only what the
# build scripts read.
build_without_sources() { # SCRIPT
    local lonely="$BATS_FILE_TMPDIR/a clone/quillorn" unreachable first name
    if [[ ! -d "$lonely" ]]; then
        mkdir -p "$lonely" "$BATS_FILE_TMPDIR/bad sources"
        cp -r "$repo/scripts" "$repo/cmake" "$repo/CMakePresets.json" "$lonely/"
        while read -r _ name; do
            echo "not the release" >"$BATS_FILE_TMPDIR/bad sources/$name"
        done <"$repo/scripts/lib/third-party.sha256"
    fi
    unreachable=$(closed_port)
    first=$(awk 'NR == 1 {print $2}' "$repo/scripts/lib/third-party.sha256")
    run --separate-stderr env -u QUILLORN_THIRD_PARTY QUILLORN_MIRROR_ONLY=yes QUILLORN_SYSTEMS_CACHE="$BATS_FILE_TMPDIR/unreachable" \
        QUILLORN_MIRROR="http://127.0.0.1:$unreachable" "$lonely/scripts/$1"
    fails_with_line "^Could not fetch $first from http://127.0.0.1:$unreachable/$first (.*); nothing of it was kept$"
    run --separate-stderr env QUILLORN_THIRD_PARTY="$BATS_FILE_TMPDIR/bad sources" "$lonely/scripts/$1"
    only_line "do not match scripts/lib/third-party.sha256$"
}

# Each script's packages in place first: an install of its own would add a
# line.
with_packages() { # LIST|PACKAGE...
    # shellcheck source=scripts/lib/packages.sh
    source "$repo/scripts/lib/packages.sh"
    local lists=() packages=() word
    for word; do
        if [[ -f "$repo/scripts/packages/$word.txt" ]]; then lists+=("$word"); else packages+=("$word"); fi
    done
    mapfile -t -O "${#packages[@]}" packages < <(listed_packages "${lists[@]}")
    install_packages "${packages[@]}"
}

@test "build-windows with an unreachable mirror: one line, naming the file and the address; with mismatched library sources: the one line" {
    with_packages windows
    build_without_sources build-windows
}

@test "build-web with an unreachable mirror: one line, naming the file and the address; with mismatched library sources: the one line" {
    with_packages web
    build_without_sources build-web
}

@test "fuzz with an unreachable mirror: one line, naming the file and the address; with mismatched library sources: the one line" {
    with_packages play clang libclang-rt-dev
    build_without_sources fuzz
}
