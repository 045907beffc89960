// The end-to-end test harness: child processes over pipes and
// pseudo-terminals, temporary directories and file helpers.
#include "tests/harness.h"

#include "maker/packer.h"

#include <fcntl.h>
#include <linux/securebits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char **environ;

namespace fs = std::filesystem;

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void make_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
}

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The environment of the child: the parent's (or none) with the extras.
std::vector<std::string> child_environment(const Command &command) {
    std::vector<std::string> env;
    if (!command.clean_env)
        for (char **e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string &extra : command.env) {
        std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string &e) { return e.starts_with(name); });
        env.push_back(extra);
    }
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> result;
    for (std::string &t : texts) result.push_back(t.data());
    result.push_back(nullptr);
    return result;
}

// The pseudo-terminal for standard input, in the mode asked for. Both ends
// are opened close-on-exec, so that children started at the same time by
// other threads do not inherit them.
void open_terminal(bool raw, int &master, int &slave) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0)
        fail("pseudo-terminal");
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail(std::string("open ") + name);
    termios mode;
    tcgetattr(slave, &mode);
    if (raw)
        cfmakeraw(&mode);
    else
        mode.c_lflag |= ICANON | ECHO | ISIG;
    tcsetattr(slave, TCSANOW, &mode);
}

// In the child, between fork and exec: only async-signal-safe calls.
// ignore_file_size: a Windows program under wine cannot ignore SIGXFSZ
// itself, as the Linux stubs do, so the limit's signal is ignored for it.
bool prepare_child(const Command &command, int in, int out, int err, bool ignore_file_size) {
    setsid();
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    if (ignore_file_size) signal(SIGXFSZ, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (command.file_size_limit >= 0) {
        rlimit limit = {rlim_t(command.file_size_limit), rlim_t(command.file_size_limit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    }
    // Without these bits, exec hands root every capability again.
    if (command.unprivileged && geteuid() == 0 &&
        prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED) != 0)
        return false;
    return command.cwd.empty() || chdir(command.cwd.c_str()) == 0;
}

// Runs the program, or reports errno on `report` and ends with 127.
[[noreturn]] void start_child(const Command &command, int in, int out, int err, int report,
                              char **argv, char **envp, bool ignore_file_size) {
    if (prepare_child(command, in, out, err, ignore_file_size)) {
        // A file just written may still be open for writing in a child that
        // another thread forked meanwhile; that child soon closes it.
        for (int tries = 0; tries < 100; tries++) {
            execve(command.program.c_str(), argv, envp);
            if (errno != ETXTBSY) break;
            struct timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    int code = errno;
    if (write(report, &code, sizeof code) < 0) _exit(127);
    _exit(127);
}

// The parent's side of a running child: feeds standard input, collects the
// outputs, sends the signal and enforces the timeout.
struct Session {
    const Command &command;
    pid_t pid;
    int input = -1;     // pipe or terminal master we write `command.input` to
    int terminal = -1;  // terminal master, read for the echo
    int out = -1, err = -1;
    size_t written = 0;
    Result result{};

    void feed() {
        while (written < command.input.size()) {
            ssize_t n = write(input, command.input.data() + written,
                              command.input.size() - written);
            if (n <= 0) {
                if (n < 0 && errno == EAGAIN) return;
                written = command.input.size();  // the reader went away
                break;
            }
            written += size_t(n);
        }
        if (input != terminal && !command.hold_input) close_fd(input);
    }

    static void drain(int &fd, std::string &to) {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            to.append(buf, size_t(n));
        else if (n == 0 || errno != EAGAIN)
            close_fd(fd);  // end of file, or EIO from a terminal whose child is gone
    }

    void check_signal() {
        if (command.signal && !result.signal_sent &&
            result.out.find(command.signal_after) != std::string::npos) {
            kill(pid, command.signal);
            result.signal_sent = true;
        }
    }

    // One round of waiting: false once both outputs have ended.
    bool step(int wait_ms) {
        pollfd fds[4];
        int n = 0;
        auto add = [&](int fd, short events) {
            if (fd >= 0) fds[n++] = {fd, events, 0};
        };
        bool feeding = input >= 0 && written < command.input.size();
        add(out, POLLIN);
        add(err, POLLIN);
        add(terminal, POLLIN);
        if (feeding && input != terminal) add(input, POLLOUT);
        if (out < 0 && err < 0) return false;
        poll(fds, nfds_t(n), wait_ms);
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == out) drain(out, result.out);
            else if (fd == err) drain(err, result.err);
            else if (fd == terminal) drain(terminal, result.tty);
            else feed();
        }
        if (feeding && input == terminal) feed();
        check_signal();
        return true;
    }

    void wait_for_end() {
        auto deadline = Clock::now() + std::chrono::duration<double>(command.timeout);
        int status = 0;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now()).count();
            if (left <= 0) {
                kill(-pid, SIGKILL);
                result.timed_out = true;
                waitpid(pid, &status, 0);
                break;
            }
            bool open = step(int(std::min<long long>(left, 20)));
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            if (!open) usleep(2000);
        }
        while (out >= 0 || err >= 0) {  // what the child wrote before it ended
            pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
            if (poll(fds, 2, 0) <= 0) break;
            if (fds[0].revents) drain(out, result.out);
            if (fds[1].revents) drain(err, result.err);
        }
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
};

}  // namespace

std::string Result::summary() const {
    std::string s = timed_out ? "timed out; " : "";
    s += signal ? "signal " + std::to_string(signal) : "exit " + std::to_string(exit_code);
    s += "\n--- stdout ---\n" + out + "\n--- stderr ---\n" + err;
    if (!tty.empty()) s += "\n--- terminal ---\n" + tty;
    return s;
}

// Under wine the stub names its own file as Windows does (Z:\tmp\x.exe); the
// tests expect the Unix path that they gave.
static void unix_own_path(std::string &out) {
    const std::string line = "Processing archive: Z:\\";
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
        out.erase(at + line.size() - 3, 2);
        for (size_t i = at + line.size() - 3; i < out.size() && out[i] != '\n'; i++)
            if (out[i] == '\\') out[i] = '/';
    }
}

Result run(const Command &command) {
    signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
    std::vector<std::string> arg_texts{command.program};
    arg_texts.insert(arg_texts.end(), command.args.begin(), command.args.end());
    // zup make builds files for the target under test (its own --target, later, wins).
    if (command.program == ZUP_PATH && !command.args.empty() && command.args[0] == "make" && !stub_target().empty())
        arg_texts.insert(arg_texts.begin() + 2, {"--target", stub_target()});
    std::vector<std::string> env_texts = child_environment(command);
    std::vector<char *> argv = pointers(arg_texts), envp = pointers(env_texts);

    int in_child = -1, in_parent = -1, terminal = -1;
    switch (command.stdin_kind) {
    case Stdin::pipe: {
        int fds[2];
        make_pipe(fds);
        in_child = fds[0];
        in_parent = fds[1];
        break;
    }
    case Stdin::file:
        in_child = open(command.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_child < 0) fail("open " + command.input);
        break;
    case Stdin::pty_canonical:
    case Stdin::pty_raw:
        open_terminal(command.stdin_kind == Stdin::pty_raw, terminal, in_child);
        in_parent = terminal;
        break;
    }
    int out[2], err[2], report[2];
    make_pipe(out);
    make_pipe(err);
    make_pipe(report);

    bool ignore_file_size = stub_is_windows() && command.program == stub_runner();
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) start_child(command, in_child, out[1], err[1], report[1], argv.data(), envp.data(), ignore_file_size);
    close(in_child);
    close(out[1]);
    close(err[1]);
    close(report[1]);

    Session session{command, pid, in_parent, terminal, out[0], err[0]};
    for (int fd : {in_parent, out[0], err[0]})
        if (fd >= 0) set_nonblocking(fd);
    if (command.stdin_kind == Stdin::file) session.written = command.input.size();
    session.feed();
    session.check_signal();
    session.wait_for_end();

    int code = 0;
    if (read(report[0], &code, sizeof code) == sizeof code) {
        session.result.err += "cannot start " + command.program + ": " + std::strerror(code) + "\n";
    }
    close(report[0]);
    close_fd(session.input);
    if (session.terminal != session.input) close_fd(session.terminal);
    close_fd(session.out);
    close_fd(session.err);
    if (stub_is_windows()) unix_own_path(session.result.out);
    return session.result;
}

static std::string environment_text(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

const std::string &stub_target() {
    static const std::string target = environment_text("ZUPSFX_TEST_TARGET");
    return target;
}

const std::string &stub_runner() {
    static const std::string runner = environment_text("ZUPSFX_TEST_RUNNER");
    return runner;
}

const std::string &stub_path() {
    static const std::string path = stub_target().empty()
        ? std::string(ZUPSFX_STUB_PATH)
        : fs::path(ZUPSFX_STUB_PATH)
              .replace_filename("zupsfx-" + stub_target() + (stub_is_windows() ? ".exe" : ""))
              .string();
    return path;
}

bool stub_is_windows() { return stub_target().starts_with("windows"); }

// ZUPSFX_TEST_DIRECT=1 runs every file that starts with the intact built stub
// and may be executed by itself, so that the whole suite exercises the stub
// instead of zup open.
static bool direct_forced(const std::string &sfx) {
    const char *direct = std::getenv("ZUPSFX_TEST_DIRECT");
    if (!direct || std::string(direct) != "1" || access(sfx.c_str(), X_OK) != 0) return false;
    static const zup::Bytes stub = zup::read_file(stub_path());
    std::ifstream file(sfx, std::ios::binary);
    zup::Bytes front(stub.size());
    file.read(reinterpret_cast<char *>(front.data()), std::streamsize(front.size()));
    return file && front == stub;
}

Command sfx_command(const std::string &sfx, std::vector<std::string> switches, Via via) {
    Command command;
    if (via == Via::zup_open && direct_forced(sfx)) via = Via::direct;
    if (via == Via::direct && !stub_runner().empty()) {
        command.program = stub_runner();
        command.args = {sfx};
        command.args.insert(command.args.end(), switches.begin(), switches.end());
    } else if (via == Via::direct) {
        command.program = sfx;
        command.args = std::move(switches);
    } else {
        command.program = ZUP_PATH;
        command.args = {"open", sfx};
        command.args.insert(command.args.end(), switches.begin(), switches.end());
    }
    return command;
}

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zupsfx-test-XXXXXX";
    if (!mkdtemp(pattern.data())) fail("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Tests may leave directories without write permission; open them up first.
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string &relative) const {
    return path_ + "/" + relative;
}

void write_file(const std::string &path, const std::string &bytes) {
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> list_files(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        // Lexically: a link is listed by its own name, not its target's.
        std::string name = entry.path().lexically_relative(dir).generic_string();
        if (entry.is_directory() && !entry.is_symlink()) name += '/';
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string make_sfx(const std::string &path, const zup::Bytes &archive, size_t offset) {
    zup::Bytes stub = zup::read_file(stub_path());
    if (offset == 0) offset = zup::archive_offset(stub.size());
    zup::write_file(path, zup::assemble_sfx(stub, archive, offset));
    if (chmod(path.c_str(), 0755) != 0) fail("chmod " + path);
    return path;
}

zup::Bytes to_bytes(const std::string &text) {
    return zup::Bytes(text.begin(), text.end());
}

std::string SfxTest::make_sfx(const zup::Bytes &archive, size_t offset) {
    return harness::make_sfx(path("test.exe"), archive, offset);
}

Command SfxTest::sfx(const std::string &sfx_path, std::vector<std::string> switches,
                     Via via) const {
    Command command = sfx_command(sfx_path, std::move(switches), via);
    command.cwd = tmp.path();
    return command;
}

}  // namespace harness
