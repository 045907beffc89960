// What the fuzz targets share: running engine code until it exits (the exit
// hook jumps back here) with its standard output captured, in-memory files,
// the scratch folder, and the deadline that turns a long run into a break.
#ifndef ZUPSFX_FUZZ_FUZZ_COMMON_H
#define ZUPSFX_FUZZ_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "maker/archive_writer.h"  // Bytes

namespace fuzz {

using zup::Bytes;

// The stub-sized prefix in front of the fuzzed archive bytes: the search for
// the main header starts right behind it.
constexpr size_t kPrefixSize = 14000;
const Bytes &prefix();

// A whole run that takes longer is broken off, as a user would: entries of
// up to 2 GB expanded from a few bytes are valid, but too slow to fuzz.
constexpr double kRunSeconds = 0.25;

// Once per process: standard input on /dev/null, standard output into
// memory, the exit hook installed.
void init_process();

// Runs body(context) until it returns or the engine exits; returns -1 when
// it returned, else the exit code. Engine frames have no destructors, so
// jumping over them is sound.
int call_engine(void (*body)(void *), void *context);

// What the engine printed during the last call_engine.
std::string engine_output();

// A whole run: zupsfx_main with argv[0] "zupsfx", the arguments, and
// own_path as the program's own file; broken off after `seconds` by a break
// (SIGHUP), so that a huge but finite entry ends the run instead of stalling
// the fuzzer. Returns the exit code. Afterwards `ended` is called, if given
// (threads that share the run's records stop there), the pattern copies are
// freed and the archive stream closed (a run that ends early leaves it open,
// as the process exit would close it), and the run must have left no output
// file behind in the sink (else abort).
int run_engine(const std::vector<std::string> &args, const std::string &own_path, double seconds,
               void (*ended)() = nullptr);
// Whether the deadline broke off the last run.
bool deadline_ended_run();

// A file in memory, reachable by path (/proc/self/fd/N).
class MemFile {
public:
    explicit MemFile(const char *name);
    void assign(const uint8_t *data, size_t size);   // replaces the contents
    void append(const uint8_t *data, size_t size);
    void assign_sfx(const Bytes &archive);   // the prefix, then the archive
    Bytes contents() const;
    const std::string &path() const { return path_; }
    int fd() const { return fd_; }
private:
    int fd_ = -1;
    std::string path_;
};

// The scratch folder of extraction runs: `target()` (ends in '/') receives
// the files; the working directory (made the process's own, so corpus paths
// given to the fuzzer must be absolute) must stay empty; nothing else may
// appear in the folder.
class Scratch {
public:
    Scratch();
    ~Scratch();  // removes the folder
    const std::string &target() const { return target_; }
    // Aborts when anything was written outside the target; empties the target.
    void check_and_clear();
private:
    std::string root_, target_, cwd_;
};

// Walks the headers of an archive from its start as the reader does (main
// header, then entries with their data) and writes each header's CRC, so
// that changed fields get past the check; with `limit_sizes` entries'
// original sizes above 256 KB are brought down to that first (bigger
// entries are slow to expand and so to fuzz).
void fix_header_crcs(Bytes &archive, bool limit_sizes);

// The password of the garbled seeds, and the switch that gives it to the runs.
constexpr const char *kPassword = "secret";
inline const std::string kPasswordSwitch = std::string("-g") + kPassword;

// Writes bytes to dir/name.
void save_bytes(const std::string &dir, const std::string &name, const Bytes &bytes);

}  // namespace fuzz

#endif
