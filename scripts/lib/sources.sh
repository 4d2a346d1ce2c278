# shellcheck shell=bash
# The pinned library sources: checked where they are handed in, fetched
# into the sources cache where they are not.

# shellcheck source=scripts/lib/packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

# The pinned release tarballs of the libraries the cross and fuzz builds
# compile (scripts/lib/third-party.sha256). Prints their folder: the local
# one in $QUILLORN_THIRD_PARTY, used as it is once every tarball matches its
# checksum; otherwise the sources cache, with what it lacks fetched first
# (fetch_sources). Ends the script with one line when they cannot be had.
third_party_dir() {
    if [[ -n "${QUILLORN_THIRD_PARTY:-}" ]]; then
        local dir=$QUILLORN_THIRD_PARTY
        if [[ ! -d "$dir" ]]; then
            echo "QUILLORN_THIRD_PARTY is $dir, which is no folder" >&2
            exit 1
        fi
        dir=$(cd "$dir" && pwd)
        # The sources cache may be handed on this way too (to a chroot), with
        # its repacked archives.
        local name
        while read -r _ name; do
            if ! kept_source "$dir" "$name"; then
                echo "The library sources in $dir do not match scripts/lib/third-party.sha256" >&2
                exit 1
            fi
        done <"$repo/scripts/lib/third-party.sha256"
        echo "$dir"
        return 0
    fi
    fetch_sources >&2
    sources_cache_dir
}

# The folder, outside the clone, where fetched library tarballs are kept.
sources_cache_dir() {
    echo "$(systems_cache_dir)/sources"
}

# Fetches each pinned tarball that the sources cache lacks: from
# $QUILLORN_MIRROR/NAME first when that is set (http, https or file), then,
# unless QUILLORN_MIRROR_ONLY=yes, from the project's own address in
# scripts/lib/third-party.sources. A file is kept only once it has matched
# its checksum; one that cannot be had ends the script with one line naming
# it and each address tried. With the cache complete, nothing is fetched.
fetch_sources() {
    local cache lock name
    cache=$(sources_cache_dir)
    mkdir -p "$cache"
    # Two runs at once (CI's chroot beside its host) take turns.
    exec {lock}>"$cache/.lock"
    flock "$lock"
    while read -r _ name; do
        kept_source "$cache" "$name" || fetch_source "$cache" "$name"
    done <"$repo/scripts/lib/third-party.sha256"
    exec {lock}>&-
}

# Whether tarball NAME ($2) in cache $1 is one that matched: the pinned
# file itself, or a repacking of the project's archive whose checksum was
# noted beside it when its contents matched.
kept_source() {
    local file="$1/$2" sum
    [[ -f "$file" ]] || return 1
    sum=$(sha256sum "$file")
    sum=${sum%% *}
    grep -qx "$sum  $2" "$repo/scripts/lib/third-party.sha256" && return 0
    [[ -f "$file.sha256" && $(cat "$file.sha256") == "$sum" ]]
}

# Fetches tarball NAME ($2) into cache $1, or ends the script with one line.
fetch_source() {
    local cache=$1 name=$2 pinned tree upstream address reason tried=() part
    pinned=$(awk -v name="$name" '$2 == name {print $1}' "$repo/scripts/lib/third-party.sha256")
    read -r tree upstream < <(awk -v name="$name" '$1 == name {print $2, $3}' "$repo/scripts/lib/third-party.sources")
    if [[ -z "$tree" || -z "$upstream" ]]; then
        echo "$name has no line in scripts/lib/third-party.sources" >&2
        exit 1
    fi
    local addresses=()
    [[ -n "${QUILLORN_MIRROR:-}" ]] && addresses+=("${QUILLORN_MIRROR%/}/$name")
    [[ "${QUILLORN_MIRROR_ONLY:-}" == yes ]] || addresses+=("$upstream")
    if [[ ${#addresses[@]} -eq 0 ]]; then
        echo "No address to fetch $name from: QUILLORN_MIRROR_ONLY=yes, but QUILLORN_MIRROR is not set" >&2
        exit 1
    fi
    install_packages curl ca-certificates xz-utils
    part="$cache/$name.part"
    for address in "${addresses[@]}"; do
        rm -rf "$part" "$part.d"
        echo "Fetching $name from $address"
        if ! reason=$(curl --fail --silent --show-error --location --proto '=http,https,file' \
            --connect-timeout 20 --retry 2 --output "$part" "$address" 2>&1); then
            reason=${reason##*curl: }
            tried+=("$address (${reason#(*) })")
            continue
        fi
        if [[ $(sha256sum "$part" | cut -d' ' -f1) == "$pinned" ]]; then
            mv "$part" "$cache/$name"
            rm -f "$cache/$name.sha256"
            return 0
        fi
        # The project's archive: the same files, packed otherwise. Kept
        # repacked under the pinned name and top folder, as the builds expect.
        if [[ $(tree_sum "$part" "$part.d") == "$tree" ]]; then
            tar -C "$part.d" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
                --transform "s|^top|${name%.tar.xz}|S" -cJf "$part" top
            sha256sum "$part" | cut -d' ' -f1 >"$part.sha256"
            rm -rf "$part.d"
            mv "$part.sha256" "$cache/$name.sha256"
            mv "$part" "$cache/$name"
            return 0
        fi
        tried+=("$address (does not match its checksum)")
    done
    rm -rf "$part" "$part.d"
    local all=${tried[0]} more
    for more in "${tried[@]:1}"; do
        all+=", nor from $more"
    done
    echo "Could not fetch $name from $all; nothing of it was kept" >&2
    exit 1
}

# Prints the checksum of what tarball $1 holds under its one top folder:
# each file's bytes, the executable ones and the links. Leaves the files
# unpacked in folder $2, that top folder renamed to "top".
tree_sum() {
    local tarball=$1 into=$2 top
    rm -rf "$into"
    mkdir -p "$into"
    tar -xf "$tarball" -C "$into" 2>/dev/null || return 0
    top=("$into"/*)
    [[ ${#top[@]} -eq 1 && -d "${top[0]}" ]] || return 0
    [[ "${top[0]}" == "$into/top" ]] || mv "${top[0]}" "$into/top"
    (cd "$into/top" && {
        find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
        find . -type f -perm -u+x | LC_ALL=C sort
        find . -type l -printf '%p -> %l\n' | LC_ALL=C sort
    } | sha256sum | cut -d' ' -f1)
}
