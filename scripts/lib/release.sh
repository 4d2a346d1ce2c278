# shellcheck shell=bash
# The release files: their dates, names, packing and unpacking.

# shellcheck source=scripts/lib/packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

# Every date a release build writes is the commit's (SOURCE_DATE_EPOCH),
# unless the caller has set one.
date_by_commit() {
    if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
        install_packages git
        SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct)
    fi
    export SOURCE_DATE_EPOCH
}

# This version's release file of a kind (deb, windows, web or linux), as a
# path from the clone's root: a file of an earlier version beside it is never
# taken for it.
release_file() {
    local version
    version=$(sed -n 's/^project(quillorn VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
    if [[ -z "$version" ]]; then
        echo "No version in CMakeLists.txt's project()" >&2
        exit 1
    fi
    case $1 in
    deb) echo "project-release/quillorn_${version}_$(dpkg --print-architecture).deb" ;;
    windows) echo "project-windows/quillorn-$version-windows-x64.zip" ;;
    web) echo "project-web/quillorn-$version-web.zip" ;;
    linux) echo "project-linux/quillorn-$version-linux-x86_64.tar.gz" ;;
    *)
        echo "No release file of kind $1" >&2
        exit 1
        ;;
    esac
}

# Unpacks zip $1 into folder $2, made anew, as a player's unzip would.
unpack_zip() {
    local zip into=$2
    zip=$(realpath "$1")
    rm -rf "$into"
    mkdir -p "$into"
    (cd "$into" && cmake -E tar xf "$zip")
}

# Unpacks the web zip that scripts/build-web made into project-web/site, as a
# web host holds it, and prints that folder.
unpack_web_site() {
    local web="$repo/project-web" zip
    zip=$(release_file web)
    unpack_zip "$repo/$zip" "$web/site"
    echo "$web/site"
}

# Packs the build in folder $1 with CPack into folder $2 (further arguments
# go to cpack), the same bytes whatever the caller's settings: the folders and
# files CPack makes take their modes from the umask, and a ZIP's DOS times are
# local times.
make_package() {
    local dir=$1 out=$2
    shift 2
    (cd "$dir" && umask 022 && TZ=UTC cpack -B "$out" "$@" >/dev/null)
}
