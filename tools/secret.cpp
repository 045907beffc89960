// Passwords for zup: from the terminal without echo, or from a file, so that
// they stay out of the process list and the shell's history.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "maker/archive_writer.h"
#include "tools/commands.h"

namespace zup_tool {

namespace {

// One line from the file descriptor, without its line end.
std::string read_line(int fd) {
    // One byte per read keeps anything behind the line end unread, so the second prompt on the
    // same terminal gets its own line. End of input or a read error also ends the line, perhaps
    // with an empty result, which PasswordChoice::read refuses.
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string ask(int tty, const char *prompt) {
    ::write(tty, prompt, std::strlen(prompt));
    struct termios old_mode, quiet;
    bool have_mode = ::tcgetattr(tty, &old_mode) == 0;
    if (have_mode) {
        // Only the echo bit changes in the copy; old_mode stays as it was, to be put back after
        // the answer.
        quiet = old_mode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSANOW, &quiet);
    }
    std::string answer = read_line(tty);
    if (have_mode) ::tcsetattr(tty, TCSANOW, &old_mode);
    ::write(tty, "\n", 1);
    return answer;
}

std::string from_terminal(bool confirm) {
    // The terminal is opened directly, so a password can be typed even while standard input
    // carries a file list or a comment.
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        throw zup::MakeError(std::string("no terminal to ask the password on (") + std::strerror(errno) +
                             "); give --password-file FILE");
    std::string password = ask(tty, "Password: ");
    bool same = !confirm || ask(tty, "Password again: ") == password;
    ::close(tty);
    if (!same) throw zup::MakeError("the passwords differ");
    return password;
}

std::string from_file(const std::string &file) {
    int fd = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw zup::MakeError("cannot read " + file + ": " + std::strerror(errno));
    std::string password = read_line(fd);
    if (fd != STDIN_FILENO) ::close(fd);
    return password;
}

}  // namespace

std::string PasswordChoice::take(int option, const char *value) {
    wanted = true;
    if (option == kPasswordFileOption) {
        file = value;
        return "";
    }
    // A bare --password arrives with a null value and leaves text null, which makes read ask on
    // the terminal; only "--password=" is refused here.
    if (value && !*value) return "--password needs a non-empty text";
    text = value;
    return "";
}

std::string PasswordChoice::read(bool confirm) const {
    // A password file wins over a text whatever their order on the command line, and confirm
    // matters only when the terminal is asked.
    std::string password = !file.empty() ? from_file(file) : text ? text : from_terminal(confirm);
    if (password.empty()) throw zup::MakeError("the password is empty");
    return password;
}

}  // namespace zup_tool
