// The static stub: an executable that needs no loader or library, and a
// self-extracting file that works in a root folder holding nothing but
// itself (no /proc, no libraries, no zone files), with the TZ rule's stamps.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

#ifdef ZUPSFX_STATIC_STUB
// Checks a self-extractor stub that must run with no help from the system around it. One test
// reads the stub's program headers straight from its bytes and rejects the segment types that call
// for a loader. The other builds an archive in a temporary folder, then starts it through
// run_in_root, which forks, enters the bare folder with chroot and hands back the output and exit
// code. One TZ rule goes to the maker and to the runs that show or set times, so that UTC times on
// disk and local times in the listing can both be checked.
TEST(StaticStub, HasNoInterpreterAndNoDynamicSection) {
    if (harness::stub_is_windows()) GTEST_SKIP() << "the Windows stub is a PE file";
    std::string elf = harness::read_file(harness::stub_path());
    ASSERT_GE(elf.size(), 64u);
    ASSERT_EQ(elf.substr(0, 4), "\x7f" "ELF");
    bool wide = elf[4] == 2;  // ELF64; else ELF32 (i386)
    auto number = [&](size_t at, int size) {
        uint64_t value = 0;
        // The bytes are little-endian, so the walk goes from the highest down: 34 00 gives 0x0034.
        // The cast keeps a byte of 0x80 or more from being sign-extended over the bits already
        // gathered.
        for (int i = size - 1; i >= 0; i--) value = value << 8 | (uint8_t)elf[at + i];
        return value;
    };
    uint64_t table = wide ? number(0x20, 8) : number(0x1C, 4);
    uint64_t entry_size = number(wide ? 0x36 : 0x2A, 2), count = number(wide ? 0x38 : 0x2C, 2);
    // Has to hold before the loop, which indexes the string by offsets taken from the file itself.
    ASSERT_LE(table + entry_size * count, elf.size());
    for (uint64_t i = 0; i < count; i++) {
        // The type is the first four bytes of a program header in both ELF classes, so only the
        // entry size differs.
        uint64_t type = number(table + i * entry_size, 4);
        EXPECT_NE(type, 2u) << "PT_DYNAMIC";
        EXPECT_NE(type, 3u) << "PT_INTERP";
    }
}

struct RootRun {
    std::string out;
    // Stays -1 when no pipe could be made, a value that no expected exit code equals.
    int exit_code = -1;
};

// Runs /x.exe inside `root` (chroot) under the name argv0, with nothing but
// `env` as its environment; standard input is empty.
RootRun run_in_root(const std::string &root, const std::string &argv0, std::vector<std::string> args,
                    const std::vector<std::string> &env) {
    args.insert(args.begin(), argv0);
    // These arrays point into the strings of args and env_copy, so neither vector may change
    // between here and execve.
    std::vector<char *> argv, envp;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (std::string &e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // Opened before chroot, because the bare root has no /dev.
        int none = open("/dev/null", O_RDONLY);
        dup2(none, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        // A pending alarm survives execve, so a hanging stub is killed after 30 seconds and
        // reported as -1.
        alarm(30);
        // chroot leaves the working directory outside the new root; chdir brings it inside, and
        // "out/" is later resolved from there.
        if (chroot(root.c_str()) == 0 && chdir("/") == 0) execve("/x.exe", argv.data(), envp.data());
        _exit(127);
    }
    // While the parent holds a write end, the read loop below would never see the end of the
    // output.
    close(out[1]);
    RootRun result;
    char buffer[4096];
    // Drained before waitpid: a child that fills the pipe would otherwise block while the parent
    // waits for it.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class BareRoot : public harness::SfxTest {};

TEST_F(BareRoot, ListsTestsAndExtractsWithTheRulesStamps) {
    if (geteuid() != 0) GTEST_SKIP() << "chroot needs root; not running as root";
    if (!harness::stub_runner().empty()) GTEST_SKIP() << "the emulator is not inside the bare root";
    // Newfoundland-like: 3:30 west of UTC, daylight saving 2:30 west.
    const std::string tz = "TZ=NST3:30NDT,M3.2.0,M11.1.0";
    struct File {
        const char *name, *bytes;
        time_t utc;
        const char *local;
    } files[] = {
        {"summer.txt", "long days\n", 1625140800, "21-07-01 09:30:00"},  // 12:00 UTC
        {"winter.txt", "short days\n", 1610712000, "21-01-15 08:30:00"},
    };
    for (const File &f : files) {
        harness::write_file(path("src/") + f.name, f.bytes);
        // Access and modification time are both set, and before the maker runs, since it takes the
        // stamps from these files.
        struct timespec times[2] = {{f.utc, 0}, {f.utc, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (path("src/") + f.name).c_str(), times, 0), 0);
    }
    std::filesystem::create_directories(path("root/out"));
    harness::Result made = harness::run({.program = ZUP_PATH,
                                         .args = {"make", path("root/x.exe"), "summer.txt", "winter.txt"},
                                         .cwd = path("src"),
                                         .env = {tz}});
    ASSERT_EQ(made.exit_code, 0) << made.summary();

    RootRun listed = run_in_root(path("root"), "/x.exe", {"-l"}, {tz});
    EXPECT_EQ(listed.exit_code, 0) << listed.out;
    EXPECT_NE(listed.out.find("Processing archive: /x.exe\n"), std::string::npos) << listed.out;
    for (const File &f : files) EXPECT_NE(listed.out.find(f.local), std::string::npos) << f.local << "\n" << listed.out;

    // No /proc: a name without '/' is found along PATH.
    RootRun tested = run_in_root(path("root"), "x.exe", {"-t"}, {tz, "PATH=/nowhere:/"});
    // The first PATH folder does not exist, so the search must go on to "/", and the archive is
    // reported by the full path found.
    EXPECT_EQ(tested.exit_code, 0) << tested.out;
    EXPECT_NE(tested.out.find("Processing archive: /x.exe\n"), std::string::npos) << tested.out;
    EXPECT_NE(tested.out.find("     2 file(s)\n"), std::string::npos) << tested.out;

    // The program started is still /x.exe, but its argv0 names a file that PATH does not lead to.
    RootRun lost = run_in_root(path("root"), "ghost.exe", {"-t"}, {"PATH=/"});
    EXPECT_EQ(lost.exit_code, 1) << lost.out;
    EXPECT_TRUE(lost.out.ends_with("\nCan't open ghost.exe\n")) << lost.out;

    RootRun extracted = run_in_root(path("root"), "/x.exe", {"-x", "-y", "out/"}, {tz});
    EXPECT_EQ(extracted.exit_code, 0) << extracted.out;
    for (const File &f : files) {
        std::string copy = path("root/out/") + f.name;
        EXPECT_EQ(harness::read_file(copy), f.bytes);
        struct stat st;
        ASSERT_EQ(stat(copy.c_str(), &st), 0) << copy;
        EXPECT_EQ(st.st_mtime, f.utc) << f.name;
    }
}
#endif

}  // namespace
