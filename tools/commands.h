// The zup subcommands and what they share: messages, exit codes and the
// options every command reads alike.
#ifndef ZUPSFX_TOOLS_COMMANDS_H
#define ZUPSFX_TOOLS_COMMANDS_H

#include <getopt.h>

#include <string>
#include <vector>

namespace zup_tool {

// Exit codes, as tar gives them.
enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };

int usage(const std::string &command, const std::string &message);  // "zup: message", a hint; kUsage
int fail(const std::string &message);                               // "zup: message"; kFailed
bool number_in(const char *text, long low, long high, long &value);  // a whole decimal number from low to high

// Parses argv[first..] with getopt_long (options anywhere before "--",
// bundling, abbreviated long names) into `operands`; calls `take` for each
// option with its value (nullptr when none). Returns "" or the usage error.
using OptionTaker = std::string (*)(void *state, int option, const char *value);
std::string parse_options(int argc, char **argv, int first, const char *short_options, const option *long_options,
                          OptionTaker take, void *state, std::vector<std::string> &operands);

// --password[=TEXT] and --password-file=FILE, as make, test and extract
// take them; their option codes lie above every command's own.
enum { kPasswordOption = 300, kPasswordFileOption };
struct PasswordChoice {
    bool wanted = false;
    const char *text = nullptr;  // nullptr: ask on the terminal
    std::string file;            // "-": standard input
    // Takes one of the two options; returns "" or the usage error.
    std::string take(int option, const char *value);
    // The password: the text, the file's first line, or asked on the
    // terminal without echo (twice when `confirm`). Throws zup::MakeError.
    std::string read(bool confirm) const;
};

int run_make(int argc, char **argv);
int run_open(int argc, char **argv);
int run_test(int argc, char **argv);
int run_extract(int argc, char **argv);
int run_list(int argc, char **argv);

}  // namespace zup_tool

#endif
