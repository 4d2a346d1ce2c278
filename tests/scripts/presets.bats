# Every build is a preset of CMakePresets.json, each with a folder of its
# own, so that no script changes another's build and the order in which
# they run cannot matter.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

@test "every configure preset has a build folder of its own" {
    local presets=() folders=() preset
    mapfile -t presets < <(cd "$repo" && cmake --list-presets=configure | sed -n 's/^  "\([^"]*\)".*/\1/p')
    [[ ${#presets[@]} -gt 0 ]] || fail "cmake --list-presets lists no configure preset"
    for preset in "${presets[@]}"; do
        folders+=("$(cmake -DPRESET="$preset" -P "$repo/cmake/preset-dir.cmake")")
    done
    assert_equal "$(printf '%s\n' "${folders[@]}" | sort | uniq -d)" ""
}

@test "no script configures the game but through a preset, the Linux tarball's build on Debian 11 aside" {
    local configures
    # CMake 3.18 there reads no presets.
    # shellcheck disable=SC2016 # a pattern, not an expansion
    configures=$(cd "$repo" && git grep -nE 'cmake (.* )?-S "\$repo"( |$)' -- scripts .ci tests bench |
        grep -v -- '--preset' | grep -v '^scripts/build-linux:' || true)
    assert_equal "$configures" ""
}
