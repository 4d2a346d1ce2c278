# shellcheck shell=bash
# What every script of scripts/, bench/, tests/ and .ci/ shares (each
# sources the files of scripts/lib it uses; nobody runs them): the clone's
# root, the caches outside it, and a command's first line.

# A failure inside $(...) stops the script too, not only the substitution.
shopt -s inherit_errexit

# shellcheck disable=SC2034 # read by the files and scripts that source this
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The folder, outside the clone, of what is built once and kept: libraries,
# base systems, downloaded packages.
cache_dir() {
    echo "${QUILLORN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillorn}"
}

# The folder, outside the clone, of the base systems and their downloaded
# packages: things fetched, not built, so a build that must not reuse what
# another built (.ci/check-reproducible) may still share them.
systems_cache_dir() {
    echo "${QUILLORN_SYSTEMS_CACHE:-$(cache_dir)}"
}

# Prints the first line of what a command prints. The command's whole output
# is read: a reader that stops early (head -n1) can kill a writer still
# writing, and pipefail then fails the script at random.
first_line() {
    local output
    output=$("$@")
    echo "${output%%$'\n'*}"
}
