// Fuzz target over the whole run: the fixed prefix plus the fuzzed bytes
// form the self-extracting file, which is tested, listed, listed verbosely
// and extracted into a scratch folder. Every run must end through the
// engine's exit (never a crash or a hang), leave no output file in the sink
// and write nothing outside the target folder.
#include <cstdlib>

#include "fuzz/fuzz_common.h"

namespace {

// A run that takes longer is broken off, as a user would: entries of up to
// 2 GB expanded from a few bytes are valid, but too slow to fuzz.
constexpr double kRunSeconds = 2;

fuzz::MemFile &sfx_file() {
    static fuzz::MemFile file("fuzz-run.exe");
    return file;
}

fuzz::Scratch &scratch() {
    static fuzz::Scratch folder;
    return folder;
}

void run(const std::vector<std::string> &args) {
    fuzz::arm_deadline(kRunSeconds);
    int code = fuzz::run_engine(args, sfx_file().path());
    fuzz::disarm_deadline();
    if (code != 0 && code != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::init_process();
    scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const fuzz::Bytes &prefix = fuzz::prefix();
    sfx_file().assign(prefix.data(), prefix.size());
    sfx_file().append(data, size);
    std::string password = std::string("-g") + fuzz::kPassword;
    run({"-t", password});
    run({"-l"});
    run({"-v", "-s"});
    run({"-x", "-y", "-s", password, scratch().target()});
    scratch().check_and_clear();
    return 0;
}
