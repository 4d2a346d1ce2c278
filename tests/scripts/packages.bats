# The package check: one dpkg query for a script's whole list, and a user
# who is not root told the one apt-get line for exactly what is missing.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

@test "a user who is not root is told the apt-get line for the missing packages alone, installed ones and all" {
    # Installed (bash, dpkg), and missing: one whose name is part of an
    # installed one's, and one unknown to dpkg.
    local asked=(bash bas quillorn-no-such-package dpkg)
    # shellcheck disable=SC2016 # expanded by that shell
    run --separate-stderr setpriv --reuid=65534 --regid=65534 --clear-groups \
        bash -c 'set -euo pipefail; source "$1"; shift; install_packages "$@"' check "$repo/scripts/lib/packages.sh" "${asked[@]}"
    assert_failure
    assert_equal "$stderr" "These packages are missing; install them and run this again:
  sudo apt-get install -y --no-install-recommends bas quillorn-no-such-package"
}

@test "with every package installed it asks for nothing" {
    # shellcheck disable=SC2016 # expanded by that shell
    run --separate-stderr setpriv --reuid=65534 --regid=65534 --clear-groups \
        bash -c 'set -euo pipefail; source "$1"; shift; install_packages "$@"' check "$repo/scripts/lib/packages.sh" bash dpkg coreutils
    assert_success
    assert_equal "$stderr" ""
}
