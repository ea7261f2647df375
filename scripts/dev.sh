#!/usr/bin/env bash
# Pellaro's one entry point for a fresh Debian 12 machine (run as root, or with sudo available).
#   scripts/dev.sh run    install what is missing, build, start Pellaro
#   scripts/dev.sh test   install what is missing, build, run every test
#   scripts/dev.sh build  install what is missing and build
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PELLARO_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

packages=(
    build-essential cmake ninja-build ccache pkg-config python3
    juce-modules-source libasound2-dev libjack-jackd2-dev
    libfreetype-dev libfontconfig-dev fonts-dejavu-core
    libx11-dev libxrandr-dev libxinerama-dev libxext-dev libxcursor-dev libxcomposite-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool x11-apps netpbm tesseract-ocr tesseract-ocr-eng tesseract-ocr-deu imagemagick
    librsvg2-bin libxml2-utils
    ngspice python3-numpy python3-scipy python3-jsonschema sox libsoxr-dev libebur128-dev
    clang-22 libclang-rt-22-dev clang-format-22
)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Line tables only: backtraces and profiles keep their file and line, while full debug info
# (variable tracking at -O2, and test executables of over 100 MB each to link) would cost a
# two-core machine a large share of the build. The line tables are stored compressed (-gz): they
# made up two thirds of every executable, and the four build folders of a test run took some 6 GB,
# more than a CI machine's disk may hold; gdb, valgrind and the sanitizers read them as they are.
build_flags=(
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -gz -DNDEBUG"
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -gz -DNDEBUG"
)

configure_and_build() {
    # ccache hits across clones in other folders need paths relative to the source root.
    export CCACHE_BASEDIR="$root"
    export CCACHE_NOHASHDIR=1
    # Sources compile against a precompiled header; ccache may reuse such results.
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$root" -B "$build" -G Ninja "${build_flags[@]}"
    fi
    cmake --build "$build" -j "$jobs"
}

# The audio path under clang's RealtimeSanitizer, the plan hand-over under ThreadSanitizer and
# the readers of outside files under AddressSanitizer: each a clang build folder of its own that
# builds and runs only its tests.
sanitizer_tests() {
    export CCACHE_BASEDIR="$root"
    export CCACHE_NOHASHDIR=1
    # Sources compile against a precompiled header; ccache may reuse such results.
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    local entry option target filter dir
    for entry in "RTSAN rt_tests RealtimeSafety" "TSAN rt_tsan_tests (PlanHandOver|CabinetHandOver|AmpPartEditStress|AmpPanelPolling|CustomPedalHandOver|CircuitPedalHandOver)"; do
        read -r option target filter <<< "$entry"
        dir="$build-${option,,}"
        if [ ! -f "$dir/build.ninja" ]; then
            cmake -S "$root" -B "$dir" -G Ninja "${build_flags[@]}" \
                -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
                -DPELLARO_BUILD_BENCH=OFF "-DPELLARO_$option=ON"
        fi
        cmake --build "$dir" -j "$jobs" --target "$target"
        ctest --test-dir "$dir" -R "^$filter\\." --output-on-failure --no-tests=error --timeout 900
    done

    # The readers of outside files under AddressSanitizer and UndefinedBehaviorSanitizer: their
    # tests, and a fuzzer per reader (tests/fuzz, CTest names Fuzz.<reader>) for a fixed number of
    # runs. Only these targets are built there, so the other executables' tests show as
    # <target>_NOT_BUILT and are left out, as are the stand-alone window test and the tests labelled
    # "display", which run whole programs under a virtual display (none is built there).
    dir="$build-asan"
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$root" -B "$dir" -G Ninja "${build_flags[@]}" \
            -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
            -DPELLARO_BUILD_BENCH=OFF -DPELLARO_ASAN=ON
    fi
    cmake --build "$dir" -j "$jobs" --target "${reader_tests[@]}" pellaro_fuzzers
    ctest --test-dir "$dir" -j "$jobs" -E "_NOT_BUILT\$|^app\\." -LE display --output-on-failure --no-tests=error --timeout 900
}

# The test executables whose code reads files from outside (settings, states, presets, routing,
# amp and pedal records, netlists, circuit edits and builder circuits, WAV input of the tools, impulse-response files).
reader_tests=(
    plugins_tests plugins_graph_tests plugins_presets_tests plugins_i18n_tests
    ampsim_amp_designs_tests ampsim_netlist_tests ampsim_user_ir_tests ampsim_schematic_tests
    ampsim_circuit_pedal_tests ampsim_pedal_builder_tests ampsim_amp_builder_tests ampsim_circuit_processor_tests
    tools_circuit_run_tests tools_pellaro_render_tests products_tests
)

program="$build/app/Pellaro_artefacts/RelWithDebInfo/Standalone/Pellaro"

case "${1:-}" in
    run)
        install_missing
        configure_and_build
        if [ -z "${DISPLAY:-}" ]; then
            echo "No display: starting under Xvfb (see the README for a screenshot)."
            exec xvfb-run -a -s "-screen 0 1600x1000x24" "$program"
        fi
        exec "$program"
        ;;
    test)
        install_missing
        "$root/scripts/check-format.sh"
        "$root/scripts/check-layout.py"
        configure_and_build
        ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error --timeout 900
        sanitizer_tests
        ;;
    build)
        install_missing
        configure_and_build
        ;;
    *)
        echo "usage: scripts/dev.sh run|test|build" >&2
        exit 2
        ;;
esac
