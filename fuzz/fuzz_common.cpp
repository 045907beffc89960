// The fuzz targets' shared machinery.
#include "fuzz/fuzz_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "archive/archive.h"
#include "base/host.h"
#include "driver/driver.h"

namespace fuzz {

namespace {

// Set by call_engine and jumped to by back_to_harness. It holds only while call_engine's frame is
// live, so the engine may leave through the exit hook only from within a body that call_engine
// started.
jmp_buf engine_exit;
int exit_code;

// The code travels in exit_code because the jump itself always carries 1. An engine exit with code
// 0 therefore still looks different from setjmp's first return.
void back_to_harness(int code) {
    exit_code = code;
    longjmp(engine_exit, 1);
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz harness: %s (%s)\n", what, std::strerror(errno));
    std::abort();
}

// Everything in a file, read from its start.
std::string read_all(int fd) {
    std::string out;
    char buffer[65536];
    for (off_t at = 0;;) {
        // pread leaves the descriptor's offset alone, so reading captured output does not move the
        // place where the next write lands.
        ssize_t n = pread(fd, buffer, sizeof buffer, at);
        // End of file and a read error both end the loop; the caller gets whatever was gathered
        // until then.
        if (n <= 0) break;
        out.append(buffer, size_t(n));
        at += n;
    }
    return out;
}

struct RunContext {
    int argc;
    char **argv;
    const char *own_path;
};

void run_main(void *context) {
    RunContext *run = static_cast<RunContext *>(context);
    zupsfx_main(run->argc, run->argv, run->own_path);
}

// Frees what a run leaves behind that the process exit would reclaim.
void after_run() {
    for (int i = 0; i < file_specs.count; i++) std::free(const_cast<char *>(file_specs.patterns[i]));
    // With the count back at zero, the next call cannot free the same patterns again.
    file_specs.count = 0;
    if (archive.handle >= 0) host_close(archive.handle);
    archive.handle = -1;
    if (output_sink.stream >= 0 || output_sink.path[0]) {
        std::fprintf(stderr, "fuzz harness: the run left an output file in the sink: %s\n",
                     output_sink.path);
        std::abort();
    }
}

// The deadline: a timer that sends SIGHUP, which the engine records as a
// break.
timer_t deadline_timer;
bool deadline_hit;

void set_deadline(double seconds) {
    itimerspec when{};
    when.it_value.tv_sec = time_t(seconds);
    // The fraction becomes nanoseconds: 0.25 gives 0 seconds and 250,000,000 ns. The interval
    // stays zero, so the timer fires once; a value of 0 seconds disarms it.
    when.it_value.tv_nsec = long((seconds - double(time_t(seconds))) * 1e9);
    timer_settime(deadline_timer, 0, &when, nullptr);
}

// An expired one-shot timer reads as zero, but so does a disarmed one. The answer means something
// only between arming the timer and set_deadline(0).
bool deadline_passed() {
    itimerspec left{};
    timer_gettime(deadline_timer, &left);
    return left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0;
}

// The engine takes over SIGINT, SIGTERM and SIGHUP during a run; the
// fuzzer's own handlers come back afterwards.
const int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Entry i belongs to kBreakSignals[i].
struct sigaction saved_actions[3];

}  // namespace

const Bytes &prefix() {
    static const Bytes bytes(kPrefixSize, 0);
    return bytes;
}

void init_process() {
    static bool done;
    if (done) return;
    done = true;
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0) fail("cannot open /dev/null");
    close(null);
    // Standard output: a memory file, emptied before each call.
    int out = memfd_create("fuzz-stdout", 0);
    if (out < 0 || dup2(out, 1) < 0) fail("cannot capture standard output");
    close(out);
    host_exit_hook = back_to_harness;
    // Descriptor 0 is a valid one, so -1 stands for "nothing open" here and in the sink; after_run
    // tests for it.
    archive.handle = -1;
    output_sink.stream = -1;
    crc_table_init();
    // Big entries written by x runs stop at this size ("Disk full?"); the
    // signal is ignored before each run (the fuzzer installs its own handler
    // after this).
    rlimit limit = {16 << 20, 16 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGHUP;
    // The timer is created disarmed; set_deadline starts it for each run.
    if (timer_create(CLOCK_MONOTONIC, &event, &deadline_timer) != 0) fail("timer_create");
}

int call_engine(void (*body)(void *), void *context) {
    // Ignored, the signal no longer ends the process at the size limit, and the write fails with
    // an error instead.
    signal(SIGXFSZ, SIG_IGN);
    // Truncating does not move the offset. Without the seek, the next output would start where the
    // last one ended, behind a gap of zero bytes.
    if (ftruncate(1, 0) != 0 || lseek(1, 0, SEEK_SET) != 0) fail("cannot empty standard output");
    exit_code = -1;
    if (setjmp(engine_exit) == 0) body(context);
    return exit_code;
}

int run_engine(const std::vector<std::string> &args, const std::string &own_path, double seconds,
               void (*ended)()) {
    std::vector<std::string> texts{"zupsfx"};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers go into the strings themselves, so `texts` must not change or go away until
    // the run is over.
    for (std::string &t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    RunContext context{int(texts.size()), argv.data(), own_path.c_str()};
    for (int i = 0; i < 3; i++) sigaction(kBreakSignals[i], nullptr, &saved_actions[i]);
    set_deadline(seconds);
    int code = call_engine(run_main, &context);
    // Must be asked before the timer is disarmed on the next line, which would make it read as
    // expired.
    bool passed = deadline_passed();
    // Disarmed while the engine's handlers are still in place, so that a late SIGHUP does not
    // reach the restored ones.
    set_deadline(0);
    for (int i = 0; i < 3; i++) sigaction(kBreakSignals[i], &saved_actions[i], nullptr);
    // Comes before after_run, which frees the patterns and closes the archive that other threads
    // may still be using.
    if (ended) ended();
    after_run();
    // Both are needed: the timer can run out without the engine having recorded a break, and a
    // break can come from elsewhere while time is left.
    deadline_hit = host_break_pending() && passed;
    // A break from outside (Ctrl-C) is meant for the fuzzer.
    if (host_break_pending() && !passed) raise(SIGINT);
    return code;
}

bool deadline_ended_run() { return deadline_hit; }

std::string engine_output() { return read_all(1); }

MemFile::MemFile(const char *name) {
    fd_ = memfd_create(name, 0);
    if (fd_ < 0) fail("memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

void MemFile::assign(const uint8_t *data, size_t size) {
    if (ftruncate(fd_, 0) != 0) fail("ftruncate");
    lseek(fd_, 0, SEEK_SET);
    append(data, size);
}

void MemFile::assign_sfx(const Bytes &archive) {
    assign(prefix().data(), prefix().size());
    append(archive.data(), archive.size());
}

void MemFile::append(const uint8_t *data, size_t size) {
    lseek(fd_, 0, SEEK_END);
    // A write may take fewer bytes than asked, so the rest is offered again.
    while (size > 0) {
        ssize_t n = write(fd_, data, size);
        if (n <= 0) fail("write to memory file");
        data += n;
        size -= size_t(n);
    }
}

Bytes MemFile::contents() const {
    std::string all = read_all(fd_);
    return Bytes(all.begin(), all.end());
}

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

// Everything in `dir`, and `dir` itself unless only its contents go.
void remove_tree(const std::string &dir, bool keep_dir) {
    // FTW_DEPTH visits contents before their folder, so each folder is empty when its turn comes.
    // FTW_PHYS removes a symbolic link itself and does not walk into what it points to.
    nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (keep_dir) mkdir(dir.c_str(), 0755);
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) fail("opendir");
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    return names;
}

}  // namespace

Scratch::Scratch() {
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/zupsfx-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
    if (!mkdtemp(pattern.data())) fail("mkdtemp");
    root_ = pattern;
    target_ = root_ + "/out/";
    cwd_ = root_ + "/cwd";
    if (mkdir(target_.c_str(), 0755) != 0 || mkdir(cwd_.c_str(), 0755) != 0) fail("mkdir");
    if (chdir(cwd_.c_str()) != 0) fail("chdir");
}

Scratch::~Scratch() { remove_tree(root_, false); }

void Scratch::check_and_clear() {
    std::vector<std::string> top = names_in(root_);
    // The two names expected are "out" and "cwd".
    if (top.size() != 2 || !names_in(cwd_).empty()) {
        std::fprintf(stderr, "fuzz harness: a run wrote outside its target folder %s\n", target_.c_str());
        std::abort();
    }
    remove_tree(target_, true);
}

void save_bytes(const std::string &dir, const std::string &name, const Bytes &bytes) {
    std::filesystem::create_directories(dir);
    zup::write_file(dir + "/" + name, bytes);
}

namespace {

// Little-endian: the bytes 60 EA give 0xEA60. The caller makes sure that at + 1 is inside the
// archive.
unsigned word_at(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8; }

constexpr int32_t kExpandedSizeLimit = 1 << 18;

}  // namespace

void fix_header_crcs(Bytes &archive, bool limit_sizes) {
    bool main = true;
    for (size_t at = 0; at + 4 <= archive.size() && word_at(archive, at) == 0xEA60;) {
        size_t length = word_at(archive, at + 2), data = at + 4, end = data + length;
        // A header that is empty, too long or cut off ends the walk; those before it keep their
        // new CRCs.
        if (length == 0 || length > 2600 || end + 4 > archive.size()) return;
        if (limit_sizes && !main && length >= 20) {
            int32_t original = int32_t(word_at(archive, data + 16) | uint32_t(word_at(archive, data + 18)) << 16);
            if (original > kExpandedSizeLimit) {
                // Stored little-endian as 00 00 04 00, and before the CRC is taken, which covers
                // these bytes.
                for (int i = 0; i < 4; i++) archive[data + 16 + i] = uint8_t(kExpandedSizeLimit >> 8 * i);
            }
        }
        uint32_t crc = ~zup::crc32(&archive[data], length);
        for (int i = 0; i < 4; i++) archive[end + i] = uint8_t(crc >> 8 * i);
        at = end + 4;
        // Skips extended headers: a two-byte length, n bytes, a four-byte CRC, so n = 10 moves on
        // by 16. A zero length ends the list, and the line after steps over it.
        for (unsigned n; at + 2 <= archive.size() && (n = word_at(archive, at)) != 0;) at += 2 + n + 4;
        at += 2;
        // Only entries have data behind their headers; its compressed size is at offset 12. A size
        // beyond the archive's end simply ends the outer loop.
        if (!main && length >= 16) at += word_at(archive, data + 12) | size_t(word_at(archive, data + 14)) << 16;
        main = false;
    }
}

}  // namespace fuzz
