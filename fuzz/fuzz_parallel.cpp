// Fuzz target over `zup test` on several threads: the file is made as in the
// whole-run target (the fixed prefix, then the fuzzed archive; the first
// input byte a mode: bit 0 has the header CRCs made right, with original
// sizes kept to 256 KB; bits 1 and 2 pick 2 to 5 worker threads) and tested
// once by the walk alone and once with the workers. Both runs must end with
// the same exit code and print the same bytes, unless the deadline broke
// one of them off.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "tools/parallel_test.h"

namespace {

fuzz::MemFile &sfx_file() {
    static fuzz::MemFile file("fuzz-parallel.exe");
    return file;
}

struct Run {
    int code;
    std::string output;
    bool broken_off;
};

// The scout and the workers read the run's patterns: they stop before the
// harness frees them (in zup they live to the process's end).
void stop_workers() { zup_tool::test_on_threads(1); }

Run test_on(unsigned threads) {
    zup_tool::test_on_threads(threads);
    int code = fuzz::run_engine({"-t", fuzz::kPasswordSwitch}, sfx_file().path(), fuzz::kRunSeconds, stop_workers);
    return Run{code, fuzz::engine_output(), fuzz::deadline_ended_run()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::init_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz::Bytes archive(data + 1, data + size);
    if (data[0] & 1) fuzz::fix_header_crcs(archive, true);
    sfx_file().assign_sfx(archive);
    Run alone = test_on(1);
    Run shared = test_on(2 + (data[0] >> 1 & 3));
    if (alone.broken_off || shared.broken_off) return 0;
    if (alone.code != shared.code || alone.output != shared.output) {
        std::fprintf(stderr, "fuzz_parallel: alone, exit code %d:\n%s<end>\nwith workers, exit code %d:\n%s<end>\n",
                     alone.code, alone.output.c_str(), shared.code, shared.output.c_str());
        std::abort();
    }
    return 0;
}
