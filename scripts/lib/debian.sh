# shellcheck shell=bash
# Minimal Debian systems, made by mmdebstrap from this machine's own apt
# source and kept as tars in the systems cache, and the chroots unpacked
# from them: their mounts, their certificate authorities, the commands run
# in them.

# shellcheck source=scripts/lib/packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

# The Debian releases the chroots are made of, by number.
debian_suite() {
    case "$1" in
    11) echo bullseye ;;
    12) echo bookworm ;;
    13) echo trixie ;;
    *)
        echo "No Debian $1 here: 11, 12 or 13" >&2
        exit 2
        ;;
    esac
}

# Runs the calling script again, as root, in a mount and PID namespace of its
# own: what it mounts there, and what it starts, cannot outlive it however it
# ends (killed outright too). Call with "$0" "$@" before anything else.
enter_own_namespaces() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "$(basename "$1") needs root for mmdebstrap and chroot" >&2
        exit 1
    fi
    [[ "${QUILLORN_OWN_NAMESPACES:-}" == yes ]] && return 0
    exec env QUILLORN_OWN_NAMESPACES=yes unshare --mount --propagation private --pid --fork --kill-child \
        --mount-proc "$@"
}

# The Debian mirror the systems are made from: QUILLORN_DEBIAN_MIRROR, or
# else this machine's, from its apt sources (deb822 or one-line style).
# Ends the script with one line when there is none.
debian_mirror() {
    if [[ -n "${QUILLORN_DEBIAN_MIRROR:-}" ]]; then
        echo "$QUILLORN_DEBIAN_MIRROR"
        return 0
    fi
    local mirror
    mirror=$({
        grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources || true
        grep -hs '^deb ' /etc/apt/sources.list || true
    } | awk '{print $2}' | awk '/\/debian\/?$/ && !found {print; found = 1}')
    if [[ -z "$mirror" ]]; then
        echo "This machine's apt sources name no Debian mirror to make a system from" >&2
        exit 1
    fi
    echo "$mirror"
}

# Prints the key of a minimal Debian of release $1 with the packages that
# follow: its suite, the mirror, the suite's InRelease as the mirror serves
# it now (which names every package's version), mmdebstrap's version and
# the sorted list. Ends the script with one line when the InRelease cannot
# be read.
system_key() {
    local release=$1 suite mirror address reason index
    shift
    suite=$(debian_suite "$release")
    mirror=$(debian_mirror)
    install_packages curl mmdebstrap >&2
    address="${mirror%/}/dists/$suite/InRelease"
    index=$(mktemp)
    if ! reason=$(curl --fail --silent --show-error --location --proto '=http,https,file' \
        --connect-timeout 20 --retry 2 --output "$index" "$address" 2>&1); then
        rm -f "$index"
        echo "Cannot read $address: ${reason##*curl: }" >&2
        exit 1
    fi
    local key
    key=$( {
        echo "$suite $mirror $(dpkg-query -W -f='${Version}' mmdebstrap)"
        sha256sum <"$index"
        printf '%s\n' "$@" | sort -u
    } | sha256sum)
    rm -f "$index"
    echo "${key:0:16}"
}

# Sets system_tar_path to the cached tar of a minimal Debian of release $1
# with the packages that follow (and ca-certificates), made by one
# mmdebstrap call and made again when its key (system_key) changes. A tar
# is kept for each list; one run at a time makes it, beside the cache, and
# it is moved in whole. Run in enter_own_namespaces.
system_tar() {
    local release=$1 suite mirror key list cache tar lock
    local with=("${@:2}" ca-certificates)
    suite=$(debian_suite "$release")
    mirror=$(debian_mirror)
    key=$(system_key "$release" "${with[@]}")
    list=$(printf '%s\n' "${with[@]}" | sort -u | sha256sum)
    list=${list:0:8}
    cache=$(systems_cache_dir)
    mkdir -p "$cache"
    tar="$cache/debian-$release-$list-$key.tar"
    exec {lock}>"$cache/debian-$release-$list.lock"
    flock "$lock"
    if [[ ! -f "$tar" ]]; then
        echo "Making a minimal Debian $release ($suite) with ${with[*]} from $mirror (once, into $tar)"
        # mmdebstrap builds the system in a scratch folder of the cache's,
        # not in /tmp: a run killed outright (as CI ends the runs beside a
        # failed step) leaves gigabytes there, which the next run clears.
        local scratch="$cache/debian-$release-$list.scratch"
        rm -rf --one-file-system "$scratch"
        mkdir "$scratch"
        # Daemons do not start in there: mmdebstrap sees to it, and cleans
        # apt's files after. dpkg need not sync every file of a system that
        # a failed run throws away, as in Debian's own container images.
        if ! TMPDIR=$scratch mmdebstrap --quiet --mode=root --variant=minbase --format=tar \
            --dpkgopt=force-unsafe-io --include="$(IFS=,; echo "${with[*]}")" "$suite" "$tar.part" "$mirror" \
            >"$tar.log" 2>&1; then
            tail -n 20 "$tar.log" >&2
            rm -rf --one-file-system "$tar.part" "$tar.log" "$scratch"
            echo "mmdebstrap could not make Debian $release with ${with[*]}" >&2
            exit 1
        fi
        rm -rf --one-file-system "$cache/debian-$release-$list-"*.tar "$tar.log" "$scratch"
        mv "$tar.part" "$tar"
    fi
    exec {lock}>&-
    system_tar_path=$tar
}

# Makes ROOT ($2) anew from system_tar's minimal Debian of release $1, with
# the packages that follow. Run in enter_own_namespaces.
make_chroot() {
    local release=$1 root=$2 suite
    local with=("${@:3}")
    suite=$(debian_suite "$release")
    # A run from before the namespaces may have left mounts on the machine:
    # removing the chroot then would remove the machine's own device files.
    if awk -v root="$root" '$2 == root || index($2, root "/") == 1 {found = 1} END {exit !found}' /proc/self/mounts; then
        echo "$root still has mounts of an earlier run; unmount them (umount -R) first" >&2
        exit 1
    fi
    # One run at a time uses a chroot folder: a second would delete the
    # first's live system.
    mkdir -p "$(dirname "$root")"
    exec {chroot_lock}>"$root.lock"
    if ! flock -n "$chroot_lock"; then
        echo "$root is in use by another run; waiting for it to end"
        flock "$chroot_lock"
    fi
    rm -rf --one-file-system "$root"
    system_tar "$release" "${with[@]}"
    local cache
    cache=$(systems_cache_dir)

    echo "Unpacking a minimal Debian $release ($suite) into $root"
    mkdir -p "$root"
    tar -C "$root" --numeric-owner -xpf "$system_tar_path"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # The certificate authorities this machine adds to Debian's own, so that
    # the chroot reaches what this machine reaches (npm behind a proxy with
    # an authority of its own): taken into the chroot's bundle on every
    # unpack, as the machine's may have changed since the tar was made.
    mkdir -p "$root/usr/local/share/ca-certificates"
    if [[ -d /usr/local/share/ca-certificates ]]; then
        cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
    fi
    local errors
    if ! errors=$(chroot "$root" /usr/sbin/update-ca-certificates 2>&1 >/dev/null); then
        echo "The chroot's certificate bundle could not take in this machine's authorities: ${errors%%$'\n'*}" >&2
        exit 1
    fi

    # Only in this run's namespace; rslave, so that unmounting the chroot's
    # copies could never unmount the machine's own.
    mount -t proc proc "$root/proc"
    local dir
    for dir in sys dev; do
        mount --rbind "/$dir" "$root/$dir"
        mount --make-rslave "$root/$dir"
    done
    # Downloaded packages are kept outside, so a second run downloads only
    # what changed. One chroot at a time uses them (apt locks the folder); a
    # chroot of the same release made meanwhile by another run (CI's other
    # release, the two reproducible builds) downloads for itself.
    local packages="$cache/debian-$release-packages"
    mkdir -p "$packages"
    exec {packages_lock}>"$packages.lock"
    if flock -n "$packages_lock"; then
        mount --bind "$packages" "$root/var/cache/apt/archives"
    else
        exec {packages_lock}>&-
    fi
}

# Binds folder $2 of this machine into chroot $1 at the same path, made if
# missing: paths then read the same inside and out.
bind_into_chroot() {
    mkdir -p "$2" "$1$2"
    mount --bind "$2" "$1$2"
}

# Runs a command as root in chroot $1 with a clean environment. Further
# NAME=VALUE words before -- go into the environment; the words after it are
# the command. The system needs no apt-get upgrade first: its tar was made
# from the suite's InRelease that the mirror serves now (system_key), and a
# script that installs more runs apt-get update itself.
run_in_chroot() {
    local root=$1
    shift
    local env=()
    while [[ $1 != -- ]]; do
        env+=("$1")
        shift
    done
    shift
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${env[@]}" "$@"
}
