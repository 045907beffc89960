// Tests of the test harness itself, with /bin/sh and /bin/cat as children.
#include "tests/harness.h"

#include "maker/packer.h"

#include <signal.h>
#include <sys/stat.h>

namespace harness {
namespace {

// Wraps the script in /bin/sh -c and leaves the remaining fields at their defaults, so a test can
// still set the folder, environment, input or limits on the returned Command before it calls
// run().
Command shell(const std::string &script) {
    return Command{.program = "/bin/sh", .args = {"-c", script}};
}

TEST(Harness, PipesBytesThroughAndKeepsOutputsApart) {
    // The length 17 covers the 16 bytes written here and the literal's own terminating NUL.
    // Without it the string would end after "line".
    std::string bytes("line\0with NUL\r\n\xff", 17);
    Command cat{.program = "/bin/cat", .input = bytes};
    Result r = run(cat);
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_EQ(r.out, bytes);

    r = run(shell("echo out; echo err >&2; exit 3"));
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(Harness, StandardInputFromFile) {
    TempDir tmp;
    write_file(tmp / "answers", "no\nyes\n");
    Result r = run({.program = "/bin/cat", .stdin_kind = Stdin::file, .input = tmp / "answers"});
    EXPECT_EQ(r.out, "no\nyes\n") << r.summary();
}

TEST(Harness, WorkingDirectoryEnvironmentAndFileList) {
    TempDir tmp;
    // HOME is normally inherited, so "none" shows that clean_env dropped it, while EXTRA shows
    // that env still applies on top of the empty environment.
    Command c = shell("mkdir -p a/b && echo x > a/b/f && : > e; echo \"$EXTRA:${HOME:-none}\"");
    c.cwd = tmp.path();
    c.env = {"EXTRA=set"};
    c.clean_env = true;
    Result r = run(c);
    EXPECT_EQ(r.out, "set:none\n") << r.summary();
    EXPECT_EQ(list_files(tmp.path()),
              (std::vector<std::string>{"a/", "a/b/", "a/b/f", "e"}));
    EXPECT_EQ(read_file(tmp / "a/b/f"), "x\n");
}

TEST(Harness, PseudoTerminalModes) {
    // The space in " icanon" matters: stty prints a disabled mode as "-icanon", which contains
    // "icanon" but not with a space before it.
    struct Case { Stdin kind; const char *expected; const char *unexpected; };
    for (Case c : {Case{Stdin::pty_canonical, " icanon", "-icanon"},
                   Case{Stdin::pty_raw, "-icanon", " icanon"}}) {
        // test -t 0 makes the exit code nonzero when standard input is no terminal. stty reads the
        // settings from standard input, while its report goes to the captured output.
        Result r = run({.program = "/bin/sh", .args = {"-c", "test -t 0 && stty -a"},
                        .stdin_kind = c.kind});
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(c.unexpected), std::string::npos) << r.out;
    }
}

TEST(Harness, TypesIntoCanonicalTerminal) {
    Command c = shell("read answer; echo \"got $answer\"");
    c.stdin_kind = Stdin::pty_canonical;
    c.input = "yes\r";  // Enter sends a carriage return; the terminal makes it a line feed
    Result r = run(c);
    // The echo lands in tty and the shell's answer in out. The typed carriage return is echoed as
    // CR LF, but standard output keeps its plain line feed.
    EXPECT_EQ(r.out, "got yes\n") << r.summary();
    EXPECT_EQ(r.tty, "yes\r\n");  // the echo

    r = run({.program = "/bin/cat", .stdin_kind = Stdin::pty_canonical, .input = "abc\n\x04"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();  // Ctrl-D at a line start ends the input
    EXPECT_EQ(r.out, "abc\n");
}

TEST(Harness, SignalAfterOutputText) {
    // exec puts sleep in the shell's place, so the signal ends the child itself and is reported as
    // its signal. The prompt has no line end, so the text must be found in an unfinished line.
    Command c = shell("printf 'Continue extraction? '; exec sleep 20");
    c.signal_after = "extraction? ";
    c.signal = SIGINT;
    c.hold_input = true;
    Result r = run(c);
    EXPECT_TRUE(r.signal_sent);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, SIGINT) << r.summary();
    EXPECT_EQ(r.out, "Continue extraction? ");
}

TEST(Harness, TimeoutKillsAChildWaitingForInput) {
    // cat copies the text and then waits, since the held pipe never reports an end of input.
    // Output read before the kill must survive in the result.
    Command cat{.program = "/bin/cat", .input = "partial", .hold_input = true, .timeout = 0.3};
    Result r = run(cat);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.out, "partial");
}

// SIGXFSZ ends a writer that does not ignore it (exit status 128 + 25).
TEST(Harness, FileSizeLimitMakesWritesFail) {
    // An ignored signal stays ignored across exec, so the trap in the shell also holds for head.
    for (const char *ignore : {"trap '' XFSZ; ", ""}) {
        SCOPED_TRACE(ignore);
        TempDir tmp;
        Command c = shell(std::string(ignore) + "head -c 5000 /dev/zero > big; echo $?");
        c.cwd = tmp.path();
        c.file_size_limit = 1000;
        Result r = run(c);
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        if (*ignore)
            EXPECT_TRUE(r.out != "0\n" && r.out != "153\n") << r.out;  // head saw the write fail
        else
            EXPECT_EQ(r.out, "153\n");
        // Both ways the file is filled up to the limit: 1000 of the 5000 bytes arrive before the
        // write fails or the signal strikes.
        EXPECT_EQ(read_file(tmp / "big").size(), 1000u);
    }
}

TEST(Harness, ReportsAProgramThatCannotStart) {
    Result r = run({.program = "/nonexistent/program"});
    EXPECT_EQ(r.exit_code, 127);
    EXPECT_NE(r.err.find("cannot start"), std::string::npos) << r.err;
}

TEST_F(SfxTest, MakesAnExecutableSelfExtractingFile) {
    zup::Bytes archive = to_bytes("archive bytes");
    size_t offset = zup::archive_offset(zup::read_file(harness::stub_path()).size());
    std::string sfx_path = make_sfx(archive);
    std::string file = read_file(sfx_path);
    ASSERT_EQ(file.size(), offset + archive.size());
    EXPECT_EQ(file.substr(offset), "archive bytes");
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    EXPECT_EQ(file.substr(0, stub_is_windows() ? 2 : 4), stub_is_windows() ? "MZ" : "\x7f" "ELF");
    struct stat st;
    ASSERT_EQ(stat(sfx_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    Command c = sfx(sfx_path, {"-l"});
    EXPECT_EQ(c.cwd, tmp.path());
    const char *direct = std::getenv("ZUPSFX_TEST_DIRECT");  // the stub itself runs then
    if (direct && std::string(direct) == "1" && !stub_runner().empty())
        EXPECT_EQ(c.args, (std::vector<std::string>{sfx_path, "-l"}));  // the emulator runs it
    else if (direct && std::string(direct) == "1")
        EXPECT_EQ(c.args, (std::vector<std::string>{"-l"}));
    else
        EXPECT_EQ(c.args, (std::vector<std::string>{"open", sfx_path, "-l"}));
}

}  // namespace
}  // namespace harness
