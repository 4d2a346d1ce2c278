# The browser libraries' patches: one made against other sources, which
# patch's default fuzz would apply askew, stops the build by its name; a
# patch's header says whether upstream gets it, the same way twice; and
# the browser's Allegro, with its patches, refuses the primitives addon.
# shellcheck source=tests/scripts/helpers.bash
source "$BATS_TEST_DIRNAME/helpers.bash"

setup() {
    askew="$BATS_TEST_TMPDIR/askew"
    mkdir -p "$askew/source" "$askew/patches"
}

header() { # FORWARDED UPSTREAM: a whole header
    printf '%s\n' 'Description: A change' ' Why.' ' .' " Upstream: $2" 'Author: Quillorn developers' \
        "Forwarded: $1" 'Last-Update: 2026-12-18' '---'
}

apply_patches() {
    # shellcheck disable=SC2016 # expanded by that shell
    run --separate-stderr bash -c 'cd "$1" && cmake -DPATCHES="$2" -P "$3"' apply "$askew/source" "$askew/patches" \
        "$repo/web/libraries/apply-patches.cmake"
}

# A patch headed FORWARDED UPSTREAM, applied to a file it fits.
applies_as_headed() {
    printf '%s\n' a b c >"$askew/source/file.txt"
    {
        header "$1" "$2"
        printf '%s\n' '--- a/file.txt' '+++ b/file.txt' '@@ -1,3 +1,3 @@' ' a' '-b' '+B' ' c'
    } >"$askew/patches/01-headed.patch"
    apply_patches
}

@test "a patch that fits only with fuzz stops the build; naming the patch" {
    printf '%s\n' a b c d e f g >"$askew/source/file.txt"
    {
        header no "yes."
        printf '%s\n' '--- a/file.txt' '+++ b/file.txt' '@@ -1,7 +1,7 @@' ' a' ' B' ' c' '-d' '+D' ' e' ' f' ' g'
    } >"$askew/patches/01-askew.patch"
    apply_patches
    assert_failure
    grep -q "01-askew.patch does not apply to these sources as it stands" <<<"$stderr"
}

@test "a patch headed for upstream applies" {
    applies_as_headed no "yes."
    assert_success
}

@test "one not needed upstream that says Forwarded: no stops the build, by its name" {
    applies_as_headed no "not needed: browser-only."
    grep -q "01-headed.patch is not needed upstream, but says Forwarded: no" <<<"$stderr"
}

@test "and the other way round: one for upstream that says Forwarded: not-needed stops it" {
    applies_as_headed not-needed "yes."
    grep -q "01-headed.patch says Forwarded: not-needed, but its Upstream" <<<"$stderr"
}

@test "the build's patches have whole headers that agree" {
    local patch
    for patch in "$repo"/web/libraries/*/*.patch; do
        rm -rf "$askew"/patches/*
        sed -n '1,/^---$/p' "$patch" >"$askew/patches/$(basename "$patch")"
        apply_patches
        grep -q "does not apply" <<<"$stderr" || fail "$(basename "$patch"): $stderr"
    done
}

@test "the browser's Allegro refuses the primitives addon, saying why" {
    # shellcheck source=scripts/lib/sources.sh
    source "$repo/scripts/lib/sources.sh"
    # shellcheck source=scripts/lib/build.sh
    source "$repo/scripts/lib/build.sh"
    mapfile -t packages < <(listed_packages web)
    install_packages "${packages[@]}"
    local primitives="$BATS_TEST_TMPDIR/primitives" allegro
    allegro=$(awk '$2 ~ /^allegro-/ { print $2 }' "$repo/scripts/lib/third-party.sha256")
    mkdir -p "$primitives"
    tar -xf "$(third_party_dir)/$allegro" -C "$primitives"
    cd "$primitives"/allegro-*
    cmake -DPATCHES="$repo/web/libraries/allegro" -P "$repo/web/libraries/apply-patches.cmake"
    emscripten_environment
    run emcmake cmake -S . -B "$primitives/build" -DALLEGRO_SDL=ON -DWANT_PRIMITIVES=ON -DSHARED=OFF \
        -DWANT_EXAMPLES=OFF -DWANT_TESTS=OFF -DWANT_DEMO=OFF -DWANT_DOCS=OFF -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
        -DSDL2_INCLUDE_DIR=/nonexistent -DSDL2_LIBRARY=/nonexistent/libSDL2.a
    assert_failure
    tr '\n' ' ' <<<"$output" | tr -s ' ' | grep -q "The primitives addon cannot draw the bitmaps that OpenGL ES 2.0 and WebGL 1 now get"
}
