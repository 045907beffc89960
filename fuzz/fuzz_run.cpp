// Fuzz target over the whole run: the fixed prefix plus the fuzzed bytes
// form the self-extracting file, which is tested, listed, listed verbosely
// and extracted into a scratch folder. The first input byte is a mode, not
// part of the file: bit 0 has the header CRCs made right before the runs,
// so that changed header fields get past the CRC check (the testing and
// extracting runs then see original sizes above 256 KB brought down to
// that, as bigger entries are slow to expand and so to fuzz); bit 1 extracts
// without paths (e), bit 2 without y (the questions meet the end of the
// input), bit 3 with u (update). Every run must end through the
// engine's exit (never a crash or a hang) with one of the program's closing
// lines, leave no output file in the sink and write nothing outside the
// target folder. zup's own reader of the headers (`zup list`, and the checks
// `zup open` and `zup make` make before they touch a file) reads the same
// file: it must return the records or throw MakeError, nothing else.
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "fuzz/fuzz_common.h"
#include "maker/archive_reader.h"

namespace {

fuzz::MemFile &sfx_file() {
    static fuzz::MemFile file("fuzz-run.exe");
    return file;
}

fuzz::Scratch &scratch() {
    static fuzz::Scratch folder;
    return folder;
}

// The closing lines of a run: the count of entries (or the listing's
// totals), perhaps followed by the envelope's signature; or, for exit code
// 1, the message of a fatal error.
const std::regex kCountLine(R"((?: +-?\d+ file\(s\)|-----\n +-?\d+ files +-?\d+ +-?\d+ \d+\.\d{3})\n$)");
const std::regex kSignature(R"(\n\*\*\* Valid ZUP-SECURITY envelope signature:\n\*\*\* [\s\S]*\n$)");
const std::regex kFatal(
    "\n(Bad archive header|Header data error|Can't read file!  Damaged file\\?|Bad file data|"
    "\n\\*\\*\\* Damaged ZUP-SECURED archive!|Found +\\d+ error\\(s\\)!|"
    "Can't write file!  Disk full\\?)\n$");
const std::regex kBreak("\nBreak signaled!\n$");

// Judged on the last lines only (`tail`).
bool ends_properly(int code, const std::string &tail) {
    if (code == 0) {
        std::smatch signature;
        if (!std::regex_search(tail, signature, kSignature)) return std::regex_search(tail, kCountLine);
        return std::regex_search(tail.substr(0, size_t(signature.position())), kCountLine);
    }
    return code == 1 && (std::regex_search(tail, kFatal) || (fuzz::deadline_ended_run() && std::regex_search(tail, kBreak)));
}

// An input whose run the deadline ended is kept for review in the folder
// named by ZUPSFX_FUZZ_SLOW_DIR, if set: a loop that polls for breaks but
// never ends would show up there, not as a finding.
void keep_slow_input(const uint8_t *data, size_t size) {
    const char *dir = std::getenv("ZUPSFX_FUZZ_SLOW_DIR");
    if (!dir) return;
    uint64_t hash = 14695981039346656037u;
    for (size_t i = 0; i < size; i++) hash = (hash ^ data[i]) * 1099511628211u;
    char name[40];
    std::snprintf(name, sizeof name, "slow-%016llx", (unsigned long long)hash);
    fuzz::save_bytes(dir, name, fuzz::Bytes(data, data + size));
}

void run(const std::vector<std::string> &args, const uint8_t *data, size_t size) {
    int code = fuzz::run_engine(args, sfx_file().path(), fuzz::kRunSeconds);
    if (fuzz::deadline_ended_run()) keep_slow_input(data, size);
    std::string output = fuzz::engine_output();
    std::string tail = output.substr(output.size() > 300 ? output.size() - 300 : 0);
    if (!ends_properly(code, tail)) {
        std::fprintf(stderr, "fuzz_run: %s ended with exit code %d and this output:\n...%s<end>\n",
                     args[0].c_str(), code, tail.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::init_process();
    scratch();
    return 0;
}

void read_as_zup() {
    try {
        zup::read_archive(sfx_file().path());
    } catch (const zup::MakeError &) {
    }
    zup::is_our_sfx(sfx_file().path());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz::Bytes archive(data + 1, data + size), expanded = archive;
    if (data[0] & 1) {
        fuzz::fix_header_crcs(archive, false);
        fuzz::fix_header_crcs(expanded, true);
    }
    sfx_file().assign_sfx(archive);
    read_as_zup();
    run({"-l", "*.T?T"}, data, size);
    run({"-v", "-s"}, data, size);
    sfx_file().assign_sfx(expanded);
    const std::string &password = fuzz::kPasswordSwitch;
    run({"-t", password}, data, size);
    std::vector<std::string> extract = {data[0] & 2 ? "-e" : "-x", "-s", password, scratch().target()};
    if (!(data[0] & 4)) extract.push_back("-y");
    if (data[0] & 8) extract.push_back("-u");
    run(extract, data, size);
    scratch().check_and_clear();
    return 0;
}
