// End-to-end test harness: runs a program as a child process with a chosen
// standard input (pipe, file or pseudo-terminal), working directory,
// environment, file size limit, privileges, a signal sent on a given output
// and a timeout; and the file helpers the tests share (temporary directories,
// reading and writing files, listing a tree, building self-extracting files).
#ifndef ZUPSFX_TESTS_HARNESS_H
#define ZUPSFX_TESTS_HARNESS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maker/archive_writer.h"

namespace harness {

enum class Stdin {
    pipe,           // `input` is written to a pipe, which is closed after it
    file,           // `input` is the path of a file opened as standard input
    pty_canonical,  // a pseudo-terminal in canonical (line) mode; `input` is typed
    pty_raw,        // a pseudo-terminal in raw mode; `input` is typed
};

// One child process to run. argv[0] is `program`; no shell, no PATH search.
// The child gets a session of its own and default signal handling. A
// terminal stays open (no end of input) until the child ends; type "\x04"
// on a canonical one for an end of input. The fields are meant for
// designated initializers: run({.program = "/bin/cat", .input = "text"}).
struct Command {
    std::string program{};
    std::vector<std::string> args{};
    std::string cwd{};                 // working directory; empty: the test's own
    Stdin stdin_kind = Stdin::pipe;
    std::string input{};
    bool hold_input = false;           // keep the pipe open until the child ends
    std::vector<std::string> env{};    // "NAME=value", added or replacing
    bool clean_env = false;            // start from an empty environment
    long long file_size_limit = -1;    // RLIMIT_FSIZE in bytes; SIGXFSZ keeps its default (but under wine)
                                       // action, so a program that does not ignore it dies
    bool unprivileged = false;         // root runs without its capabilities, so
                                       // file permissions bind it like any owner
    std::string signal_after{};        // once standard output contains this...
    int signal = 0;                    // ...send this signal to the child (once)
    double timeout = 30;               // seconds; then the child is killed
};

struct Result {
    std::string out{};        // standard output
    std::string err{};        // standard error
    std::string tty{};        // what the pseudo-terminal echoed back
    int exit_code = -1;       // -1 when a signal ended the child
    int signal = 0;           // the signal that ended the child, or 0
    bool signal_sent = false;
    bool timed_out = false;   // killed with SIGKILL after the timeout
    // Exit status and both outputs, for failure messages.
    std::string summary() const;
};

Result run(const Command &command);

// The stub under test. By default the built native stub; ZUPSFX_TEST_TARGET
// names another target's stub (built beside it as zupsfx-TARGET, .exe for Windows), which
// ZUPSFX_TEST_RUNNER (an absolute path, e.g. of qemu-aarch64 or wine) runs
// when this machine cannot run it itself; `zup make` then gets --target.
const std::string &stub_target();  // empty: the native stub
const std::string &stub_runner();  // empty: run directly
const std::string &stub_path();
bool stub_is_windows();  // wine runs it: no POSIX signals, terminals or modes

// The self-extractor on `sfx` with the given switches: through `zup open`
// (the default, so that sanitizer builds run the engine) or by executing
// the self-extracting file itself (always, when ZUPSFX_TEST_DIRECT=1).
enum class Via { zup_open, direct };
Command sfx_command(const std::string &sfx, std::vector<std::string> switches,
                    Via via = Via::zup_open);

// A fresh directory, removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &relative) const;
private:
    std::string path_{};
};

// Files: write creates missing parent directories.
void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);

// Every file and directory below `dir`, as sorted relative paths with '/';
// directories end in '/'.
std::vector<std::string> list_files(const std::string &dir);

// The built stub, zero padding up to `offset`, then `archive`, written to
// `path` with mode 0755. Returns `path`. Offset 0: where `zup make` puts
// the archive (the smallest valid offset behind the stub).
std::string make_sfx(const std::string &path, const zup::Bytes &archive, size_t offset = 0);

zup::Bytes to_bytes(const std::string &text);

// Fixture: a temporary directory per test and shortcuts into it.
class SfxTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string path(const std::string &relative) const { return tmp / relative; }
    // make_sfx into the temporary directory as "test.exe".
    std::string make_sfx(const zup::Bytes &archive, size_t offset = 0);
    // sfx_command with the temporary directory as working directory.
    Command sfx(const std::string &sfx_path, std::vector<std::string> switches,
                Via via = Via::zup_open) const;
};

}  // namespace harness

#endif
