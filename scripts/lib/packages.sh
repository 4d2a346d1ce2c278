# shellcheck shell=bash
# Installing what is missing: Debian's packages by the lists of
# scripts/packages/, Node.js, and web/'s npm modules.

# shellcheck source=scripts/lib/base.sh
source "$(dirname "${BASH_SOURCE[0]}")/base.sh"

# The packages of the given lists in scripts/packages/ (by name, without
# .txt), without comments.
listed_packages() {
    local list
    for list in "$@"; do
        grep -v -e '^#' -e '^[[:space:]]*$' "$repo/scripts/packages/$list.txt"
    done
}

# Installs the named Debian packages that are missing, without recommends.
install_packages() {
    local missing=() installed=()
    local package
    [[ $# -eq 0 ]] && return 0
    # One query for them all: each script asks for dozens, many times a run.
    # A package dpkg has never heard of is left out of its answer.
    mapfile -t installed < <(dpkg-query -W -f='${Package}:${Status}\n' "$@" 2>/dev/null |
        sed -n 's/^\([^:]*\).*:install ok installed$/\1/p' || true)
    for package in "$@"; do
        [[ " ${installed[*]} " == *" $package "* ]] || missing+=("$package")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0

    if [[ $(id -u) -ne 0 ]]; then
        echo "These packages are missing; install them and run this again:" >&2
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    # CI's steps that run at once may install at the same time. apt waits
    # for dpkg's lock when told to, but not for its package lists' lock, which
    # two updates at once fight over: ours take turns, and each waits for
    # dpkg's lock against anyone else's apt.
    local lock
    exec {lock}>/var/cache/apt/quillorn-install.lock
    flock "$lock"
    local wait=(-o DPkg::Lock::Timeout=600)
    # The package lists may be absent or stale on a new machine.
    apt-get "${wait[@]}" update -q >/dev/null
    echo "Installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -q --no-install-recommends "${missing[@]}" >/dev/null
    exec {lock}>&-
}

# install_packages for a daemon's package (nginx), whose install would start
# it: told not to by a policy-rc.d of our own for the install, as a test
# starts its own.
install_packages_without_starting() (
    local policy=/usr/sbin/policy-rc.d
    if [[ ! -e $policy && $(id -u) -eq 0 ]]; then
        trap 'rm -f "$policy"' EXIT
        printf '#!/bin/sh\n# Written by Quillorn'"'"'s scripts for an install; removed after it.\nexit 101\n' >"$policy"
        chmod +x "$policy"
    fi
    install_packages "$@"
)

# Installs Node.js and npm where there are none yet: a Node.js from
# elsewhere brings its own npm, which Debian's npm package would conflict
# with. Further arguments are other packages to install with them.
install_node() {
    local tools=("$@")
    command -v node >/dev/null || tools+=(nodejs)
    command -v npm >/dev/null || tools+=(npm)
    install_packages "${tools[@]}"
}

# Gives web/ the packages its lockfile pins (npm ci), once for each lockfile
# and Node.js: a copy of the folder npm made is kept in the cache under that
# key, and a stamp in web/node_modules, written last, says which key it
# holds. The build, lint and the browser tests each ask; npm ci, which
# writes some 400 MB, runs when neither has them.
install_web_modules() {
    local modules="$repo/web/node_modules" key kept copy
    key=$(cat "$repo/web/package.json" "$repo/web/package-lock.json" <(node --version) <(npm --version) | sha256sum | cut -c1-16)
    [[ "$(cat "$modules/.quillorn-key" 2>/dev/null)" == "$key" ]] && return 0
    rm -rf "$modules"
    kept="$(cache_dir)/node-modules/$key"
    if [[ -d "$kept" ]]; then
        cp -a "$kept" "$modules"
    else
        (cd "$repo/web" && npm ci --no-audit --no-fund --loglevel=error)
        # Kept whole or not at all; another run may keep the same at once.
        mkdir -p "$(dirname "$kept")"
        copy=$(mktemp -d "$kept.XXXXXX")
        cp -a "$modules/." "$copy/"
        mv -T "$copy" "$kept" 2>/dev/null || rm -rf "$copy"
    fi
    echo "$key" >"$modules/.quillorn-key"
}
