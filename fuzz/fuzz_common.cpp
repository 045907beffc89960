// The fuzz targets' shared machinery and the seed archives.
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
#include "driver/driver.h"
#include "driver/host.h"
#include "maker/compressor.h"
#include "maker/seal.h"

namespace fuzz {

namespace {

jmp_buf engine_exit;
int exit_code;

void back_to_harness(int code) {
    exit_code = code;
    longjmp(engine_exit, 1);
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz harness: %s (%s)\n", what, std::strerror(errno));
    std::abort();
}

void redirect(int fd, int flags) {
    int null = open("/dev/null", flags);
    if (null < 0 || dup2(null, fd) < 0) fail("cannot open /dev/null");
    close(null);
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
    for (int i = 0; i < file_specs.count; i++) std::free(file_specs.patterns[i]);
    file_specs.count = 0;
    if (archive.handle >= 0) host_close(archive.handle);
    archive.handle = -1;
    if (output_sink.stream >= 0 || output_sink.path[0]) {
        std::fprintf(stderr, "fuzz harness: the run left an output file in the sink: %s\n",
                     output_sink.path);
        std::abort();
    }
}

timer_t deadline_timer;
bool deadline_ready;
long deadline_hits;

}  // namespace

const Bytes &prefix() {
    static const Bytes bytes(kPrefixSize, 0);
    return bytes;
}

void init_process() {
    static bool done;
    if (done) return;
    done = true;
    redirect(0, O_RDONLY);
    redirect(1, O_WRONLY);
    host_exit_hook = back_to_harness;
    archive.handle = -1;
    output_sink.stream = -1;
    crc_table_init();
    // Big entries written by x runs stop at this size ("Disk full?").
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {16 << 20, 16 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
}

int call_engine(void (*body)(void *), void *context) {
    exit_code = -1;
    if (setjmp(engine_exit) == 0) body(context);
    return exit_code;
}

int run_engine(const std::vector<std::string> &args, const std::string &own_path) {
    std::vector<std::string> texts{"zupsfx"};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    RunContext context{int(texts.size()), argv.data(), own_path.c_str()};
    int code = call_engine(run_main, &context);
    after_run();
    if (host_break_pending() && ++deadline_hits % 100 == 1)
        std::fprintf(stderr, "fuzz harness: %ld run(s) stopped by the deadline\n", deadline_hits);
    return code;
}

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

void MemFile::append(const uint8_t *data, size_t size) {
    lseek(fd_, 0, SEEK_END);
    while (size > 0) {
        ssize_t n = write(fd_, data, size);
        if (n <= 0) fail("write to memory file");
        data += n;
        size -= size_t(n);
    }
}

Bytes MemFile::contents() const {
    Bytes out;
    uint8_t buffer[65536];
    for (off_t at = 0;; ) {
        ssize_t n = pread(fd_, buffer, sizeof buffer, at);
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
        at += n;
    }
    return out;
}

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *level) {
    if (level->level > 0) remove(path);
    return 0;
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
    if (!mkdtemp(pattern.data())) fail("mkdtemp");
    root_ = pattern;
    target_ = root_ + "/out/";
    cwd_ = root_ + "/cwd";
    if (mkdir(target_.c_str(), 0755) != 0 || mkdir(cwd_.c_str(), 0755) != 0) fail("mkdir");
    if (chdir(cwd_.c_str()) != 0) fail("chdir");
}

void Scratch::check_and_clear() {
    std::vector<std::string> top = names_in(root_);
    if (top.size() != 2 || !names_in(cwd_).empty()) {
        std::fprintf(stderr, "fuzz harness: a run wrote outside its target folder %s\n", target_.c_str());
        std::abort();
    }
    nftw(target_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

namespace {

void make_deadline_timer() {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGHUP;
    if (timer_create(CLOCK_MONOTONIC, &event, &deadline_timer) != 0) fail("timer_create");
    deadline_ready = true;
}

void set_timer(double seconds) {
    itimerspec when{};
    when.it_value.tv_sec = time_t(seconds);
    when.it_value.tv_nsec = long((seconds - double(time_t(seconds))) * 1e9);
    timer_settime(deadline_timer, 0, &when, nullptr);
}

}  // namespace

void arm_deadline(double seconds) {
    if (!deadline_ready) make_deadline_timer();
    set_timer(seconds);
}

void disarm_deadline() {
    if (deadline_ready) set_timer(0);
}

namespace {

Bytes text_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Text with repeats, so that the compressor sends matches of many lengths
// and distances.
Bytes sample_text(size_t size) {
    static const char *words[] = {"alpha ", "beta ", "gamma\n", "delta, ", "epsilon ", "zeta\r\n",
                                  "the quick brown fox ", "jumps over the lazy dog. "};
    Bytes out;
    uint32_t state = 12345;
    while (out.size() < size) {
        state = state * 1103515245 + 12345;
        const char *w = words[(state >> 16) % 8];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

Bytes noise(size_t size, uint32_t state) {
    Bytes out(size);
    for (uint8_t &b : out) {
        state = state * 1664525 + 1013904223;
        b = uint8_t(state >> 24);
    }
    return out;
}

zup::HeaderSpec main_header(const std::string &comment = "") {
    zup::HeaderSpec spec;
    spec.entry_type = 2;
    spec.name = "FUZZ.EXE";
    spec.comment = comment;
    spec.date_time = 0x5A6B3C21;
    return spec;
}

void add_stored(zup::ArchiveWriter &w, const std::string &name, const Bytes &plain, uint8_t type = 0) {
    zup::HeaderSpec spec = zup::stored_entry(name, plain, 0x5A6B3C21);
    spec.entry_type = type;
    spec.header_flags = 0x10;
    w.add_entry(spec, plain);
}

void add_compressed(zup::ArchiveWriter &w, const std::string &name, const Bytes &plain,
                    const std::string &password = "", uint8_t modifier = 0, uint8_t type = 0) {
    zup::HeaderSpec spec = zup::stored_entry(name, plain, 0x5A6B3C21);
    spec.pack_method = 1;
    spec.entry_type = type;
    spec.header_flags = 0x10;
    Bytes data = zup::compress(plain.data(), plain.size(), 6);
    if (!password.empty()) {
        spec.header_flags |= 0x01;
        spec.garble_modifier = modifier;
        data = zup::garble(data, password, modifier);
    }
    w.add_entry(spec, data);
}

}  // namespace

std::vector<Seed> seed_archives() {
    std::vector<Seed> seeds;
    {
        zup::ArchiveWriter w;
        w.add_header(main_header());
        w.add_end_marker();
        seeds.push_back({"empty", w.bytes()});
    }
    {
        zup::ArchiveWriter w;
        w.add_header(main_header("An archive comment\r\nwith \x1b[1mANSI\x1b[0m codes.\r\n"));
        add_stored(w, "README.TXT", text_bytes("Hello\nworld\n"), 1);
        add_stored(w, "DOCS/", {}, 3);
        add_stored(w, "DOCS/DEEP/A.BIN", noise(300, 7));
        add_stored(w, "EMPTY.DAT", {});
        zup::HeaderSpec unix_entry = zup::stored_entry("unix/high\xc1.txt", text_bytes("\xe9t\xe9\n"));
        unix_entry.host_system = 2;
        unix_entry.entry_type = 1;
        unix_entry.comment = "entry comment \x07";
        unix_entry.extended = {text_bytes("ext one"), text_bytes("ext two")};
        w.add_entry(unix_entry, text_bytes("\xe9t\xe9\n"));
        zup::HeaderSpec bad = zup::stored_entry("BAD.CRC", text_bytes("damaged"));
        bad.data_crc ^= 1;
        w.add_entry(bad, text_bytes("damaged"));
        w.add_end_marker();
        seeds.push_back({"stored", w.bytes()});
    }
    {
        zup::ArchiveWriter w;
        w.add_header(main_header());
        add_compressed(w, "TEXT.TXT", sample_text(3000), "", 0, 1);
        add_compressed(w, "SUB/NOISE.BIN", noise(700, 99));
        add_compressed(w, "WRAP.BIN", sample_text(60000));
        w.add_end_marker();
        seeds.push_back({"compressed", w.bytes()});
    }
    {
        zup::ArchiveWriter w;
        w.add_header(main_header());
        zup::HeaderSpec spec = zup::stored_entry("GARBLED.TXT", sample_text(200), 0x5A6B3C21);
        spec.header_flags = 0x01;
        spec.garble_modifier = 0x3B;
        w.add_entry(spec, zup::garble(sample_text(200), kPassword, 0x3B));
        add_compressed(w, "GARBLED.BIN", sample_text(5000), kPassword, 0xD8);
        w.add_end_marker();
        seeds.push_back({"garbled", w.bytes()});
    }
    {
        zup::ArchiveWriter w;
        w.add_header(main_header("sealed"));
        add_stored(w, "SEALED.TXT", text_bytes("sealed text\n"), 1);
        add_compressed(w, "SEALED.BIN", sample_text(2000));
        w.add_end_marker();
        Bytes file = prefix();
        file.insert(file.end(), w.bytes().begin(), w.bytes().end());
        Bytes envelope = zup::seal_archive(file, kPrefixSize, "Signed by the fuzz seed maker");
        file.insert(file.end(), envelope.begin(), envelope.end());
        seeds.push_back({"secured", Bytes(file.begin() + kPrefixSize, file.end())});
    }
    {
        // Junk in front of the header: a false candidate, then the real one.
        zup::ArchiveWriter w;
        w.add_raw({0x60, 0x60, 0xEA, 0x10, 0x00, 1, 2, 3});
        w.add_header(main_header());
        add_stored(w, "A.TXT", text_bytes("a"));
        w.add_end_marker();
        seeds.push_back({"search", w.bytes()});
    }
    return seeds;
}

void write_seed(const std::string &dir, const std::string &name, const Bytes &bytes) {
    std::filesystem::create_directories(dir);
    zup::write_file(dir + "/" + name, bytes);
}

}  // namespace fuzz
