#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, writes the seed corpora, and runs every target
# for SECONDS (all at once, one process each). Prints the executions of each
# target; fails on any finding (crash, sanitizer report, leak, timeout, out
# of memory, a wrong closing message). Whole runs that took so long that
# they were broken off are kept in BUILD_DIR/slow for review. The corpora
# in BUILD_DIR/corpus grow from one call to the next.
# Usage: fuzz/run.sh SECONDS [BUILD_DIR]
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_PER_TARGET=${1:?usage: fuzz/run.sh SECONDS [BUILD_DIR]}
BUILD=$(realpath -m "${2:-$ROOT/build-fuzz}")
TARGETS=(fuzz_run fuzz_decoder fuzz_envelope fuzz_compressor fuzz_parallel)

fuzzer_works() {
    local dir
    dir=$(mktemp -d)
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' >"$dir/t.cpp"
    local ok=0
    clang++ -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1 || ok=1
    rm -rf "$dir"
    return $ok
}

install() {
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    echo "Installing: $*"
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

command -v clang++ >/dev/null || install clang
command -v cmake >/dev/null || install cmake make
if ! fuzzer_works; then
    install libclang-rt-14-dev || install libfuzzer-14-dev
    fuzzer_works || { echo "clang++ -fsanitize=fuzzer does not work" >&2; exit 1; }
fi

cmake -S fuzz -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j8 >/dev/null

rm -rf "$BUILD/seeds"
"$BUILD/make_seeds" "$BUILD/seeds"

declare -A MAX_LEN=([fuzz_run]=65536 [fuzz_decoder]=65536 [fuzz_envelope]=32768 [fuzz_compressor]=65536
                   [fuzz_parallel]=65536)
pids=()
for target in "${TARGETS[@]}"; do
    name=${target#fuzz_}
    mkdir -p "$BUILD/corpus/$name" "$BUILD/artifacts/$name"
    (
        cd "$BUILD/artifacts/$name"
        ZUPSFX_FUZZ_SLOW_DIR="$BUILD/slow" "$BUILD/$target" "$BUILD/corpus/$name" "$BUILD/seeds/$name" \
            -max_total_time="$SECONDS_PER_TARGET" -timeout=30 -rss_limit_mb=2048 \
            -max_len="${MAX_LEN[$target]}" -dict="$ROOT/fuzz/archive.dict" \
            -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$name/" \
            >"$BUILD/$name.log" 2>&1
    ) &
    pids+=($!)
done

failed=0
for i in "${!TARGETS[@]}"; do
    target=${TARGETS[$i]}
    name=${target#fuzz_}
    status=0
    wait "${pids[$i]}" || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD/$name.log" | tail -1)
    corpus=$(find "$BUILD/corpus/$name" -type f | wc -l)
    if ((status == 0)); then
        echo "$target: ${runs:-?} executions in $SECONDS_PER_TARGET s, corpus $corpus, no finding"
    else
        failed=1
        echo "$target: FINDING (exit $status) after ${runs:-?} executions; log $BUILD/$name.log"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' \
            "$BUILD/$name.log" | head -20 || true
    fi
done
if [ -d "$BUILD/slow" ]; then
    echo "Inputs whose runs were broken off by the deadline: $(find "$BUILD/slow" -type f | wc -l) in $BUILD/slow"
fi
exit $failed
