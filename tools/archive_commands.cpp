// zup open, test and extract: the self-extractor's engine run on a file.
// test and extract are scriptable forms of open: long options, no questions
// (an existing file is refused unless the options say what to do with it).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "maker/archive_reader.h"
#include "tools/commands.h"
#include "tools/parallel_test.h"

namespace zup_tool {

namespace {

const char *const kOpenHelp =
    "Usage: zup open FILE [switches...]\n"
    "Runs the self-extractor built into FILE on FILE, with the same switches as\n"
    "running FILE itself, without executing FILE: e.g. 'zup open x.sfx -l' lists it,\n"
    "'zup open x.sfx -?' shows the switches. Testing (-t) decodes the entries on\n"
    "every core, fewer for a small FILE (the output is that of one core).\n";

const char *const kTestHelp =
    "Usage: zup test [options] FILE\n"
    "Checks every entry of the self-extracting file FILE.\n"
    "\n"
    "      --password[=TEXT]     the password of garbled entries (asked when no TEXT)\n"
    "      --password-file=FILE  the password is the first line of FILE\n"
    "  -j, --threads=N           decode the entries on N threads (default: one per\n"
    "                            core up to 16, fewer for a small FILE); the output\n"
    "                            is the same\n"
    "  -q, --quiet               no output; the exit code tells\n"
    "  -h, --help                this help\n"
    "\n"
    "Exit codes: 0 all entries good, 1 a damaged file, 2 usage error.\n";

const char *const kExtractHelp =
    "Usage: zup extract [options] FILE [NAME...]\n"
    "Writes the entries of the self-extracting file FILE (or those whose stored\n"
    "paths match the NAMEs; '*' and '?' work) with their paths, creating folders\n"
    "as needed. Nothing is asked: when a file to be written exists, zup stops\n"
    "before writing anything unless --overwrite or --skip-existing is given.\n"
    "\n"
    "  -C, --directory=DIR       extract into DIR instead of the current folder\n"
    "      --overwrite           replace existing files\n"
    "  -y, --yes                 the same as --overwrite: yes to every question\n"
    "      --skip-existing       keep existing files, extract the others\n"
    "      --password[=TEXT]     the password of garbled entries (asked when no TEXT)\n"
    "      --password-file=FILE  the password is the first line of FILE\n"
    "  -q, --quiet               no output; the exit code tells\n"
    "  -h, --help                this help\n"
    "\n"
    "Exit codes: 0 success, 1 a damaged file or an entry not written, 2 usage error.\n";

// Values from 256 up cannot collide with the character codes that the short options return, so one
// switch in take_run_option handles both kinds.
enum LongOnly { kOverwrite = 256, kSkipExisting };

// One table serves test and extract. An option that belongs to the other command is therefore
// still recognised, and take_run_option can refuse it with a message of its own: `zup test
// --overwrite f` gets "test takes no extraction options". The row of zeros ends the table, as
// getopt_long requires.
const option kRunOptions[] = {
    {"directory", required_argument, nullptr, 'C'},  {"overwrite", no_argument, nullptr, kOverwrite},
    {"yes", no_argument, nullptr, 'y'},              {"skip-existing", no_argument, nullptr, kSkipExisting},
    {"password", optional_argument, nullptr, kPasswordOption},
    {"password-file", required_argument, nullptr, kPasswordFileOption},
    {"threads", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},            {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// What the command line asked for. take_run_option fills it one option at a time; `extract` must
// be set before parsing starts, because it decides which options are accepted.
struct RunCommand {
    bool extract = false;
    std::string directory;
    PasswordChoice password;
    bool overwrite = false, skip_existing = false, quiet = false, help = false;
    unsigned threads = 0;   // the default of test_on_threads
};

// Called back for each option, with `state` pointing to the RunCommand. An empty string means
// accepted; any other text ends up as a usage error in run_checked.
std::string take_run_option(void *state, int option, const char *value) {
    RunCommand &command = *static_cast<RunCommand *>(state);
    bool extract_only = option == 'C' || option == 'y' || option == kOverwrite || option == kSkipExisting;
    if (extract_only && !command.extract) return "test takes no extraction options";
    if (option == 'j' && command.extract) return "extract takes no --threads";
    long number = 0;
    switch (option) {
    case 'C': command.directory = value; break;
    case 'y':
    case kOverwrite: command.overwrite = true; break;
    case kSkipExisting: command.skip_existing = true; break;
    case kPasswordOption:
    case kPasswordFileOption: return command.password.take(option, value);
    case 'j':
        // The range starts at 1, so a 0 in `threads` can only mean that -j was not given.
        if (!number_in(value, 1, 16, number)) return "--threads takes 1 to 16";
        command.threads = static_cast<unsigned>(number);
        break;
    case 'q': command.quiet = true; break;
    case 'h': command.help = true; break;
    }
    return "";
}

// A file that cannot be read, or holds neither stub nor archive, stops here with the reason;
// a damaged self-extracting file is left to the engine, which says what is
// wrong as the file itself would.
std::string check_sfx(const std::string &file) {
    // Returns an empty string when the file may go to the engine. A MakeError becomes an ordinary
    // message here, so callers have only one kind of failure to handle.
    try {
        if (!zup::looks_like_sfx(file)) return file + ": not a self-extracting file";
    } catch (const zup::MakeError &e) {
        return e.what();
    }
    return "";
}

// Runs the engine on FILE with these switches; its exit code.
int run_engine(const std::string &file, std::vector<std::string> switches) {
    // `args` owns the text and argv only points into it, so it must be complete before the first
    // pointer is taken: a later insertion could move the strings. FILE comes first, in the place
    // of a program name.
    std::vector<std::string> args = {file};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Text still buffered in stdout goes out before the engine starts.
    std::fflush(stdout);
    // Every nonzero code of the engine becomes kFailed, which keeps to the exit codes promised in
    // the help. The count leaves out the closing null pointer.
    return zupsfx_main(static_cast<int>(args.size()), argv.data(), file.c_str()) == 0 ? kOk : kFailed;
}

bool has_wildcard(const std::string &name) { return name.find_first_of("*?") != std::string::npos; }

// The sizes are compared first because strncasecmp looks at no more than a.size() characters:
// without that, "s/a" would match "s/a.txt".
bool same_text_any_case(const std::string &a, const std::string &b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The files that extraction would replace; empty when the archive cannot
// be read (the engine then says what is wrong).
std::vector<std::string> existing_outputs(const std::string &file, const std::string &directory,
                                          const std::vector<std::string> &names) {
    std::vector<std::string> existing;
    zup::ArchiveRecord archive;
    try {
        archive = zup::read_archive(file);
    } catch (const zup::MakeError &) {
        return existing;
    }
    // A single name with a wildcard makes every entry count. The patterns are not matched here, so
    // the answer may include files the engine would not select, which leads to a refusal rather
    // than an unasked replacement.
    bool any_wildcard = false;
    for (const std::string &name : names) any_wildcard |= has_wildcard(name);
    for (const zup::EntryRecord &entry : archive.entries) {
        // Folders are left out, since one that already exists is no obstacle to extraction.
        if (entry.is_dir()) continue;
        bool selected = names.empty() || any_wildcard;  // wildcards: every entry may be selected
        for (const std::string &name : names) selected |= same_text_any_case(name, entry.name);
        if (!selected) continue;
        std::string path = (directory.empty() ? "" : directory + "/") + entry.name;
        for (char &c : path) c = c == '\\' ? '/' : c;
        struct stat info;
        // lstat looks at a symbolic link itself, so even a link whose target is gone counts as
        // existing. A real folder at this path does not count.
        if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) existing.push_back(path);
    }
    return existing;
}

// Turns the long options into the engine's switches and runs it. Everything that can be refused is
// checked first, so a usage error, a missing password or an existing file stops the command before
// the engine has written anything.
int run_checked(int argc, char **argv, bool extract) {
    RunCommand command;
    command.extract = extract;
    std::vector<std::string> operands;
    const char *name = extract ? "extract" : "test";
    std::string error = parse_options(argc, argv, 2, extract ? "C:yqh" : "j:qh", kRunOptions, take_run_option,
                                      &command, operands);
    if (!error.empty()) return usage(name, error == "wrong options" ? "" : error);
    // Help is answered before the operands are checked, so `zup test --help` works without FILE.
    if (command.help) {
        std::fputs(extract ? kExtractHelp : kTestHelp, stdout);
        return kOk;
    }
    if (operands.empty()) return usage(name, std::string(name) + " needs FILE");
    if (!extract && operands.size() > 1) return usage(name, "test takes one FILE");
    // Checked after parsing, so the order in which the two options were given does not matter.
    if (command.overwrite && command.skip_existing) return usage(name, "give --overwrite or --skip-existing, not both");
    std::string file = operands.front();
    std::vector<std::string> names(operands.begin() + 1, operands.end());
    error = check_sfx(file);
    if (!error.empty()) return fail(error);

    // -y answers yes to the engine's questions and is passed even without --overwrite. What
    // protects existing files is therefore the existing_outputs check below, which must stay ahead
    // of run_engine.
    std::vector<std::string> switches = {extract ? "-x" : "-t", "-y"};
    if (command.quiet) switches.push_back("-q");
    if (command.skip_existing) switches.push_back("-n");
    if (!names.empty()) switches.push_back("-p");  // names are stored paths
    try {
        // The password is joined to its switch in one argument, as in "-gSesame".
        if (command.password.wanted) switches.push_back("-g" + command.password.read(false));
    } catch (const zup::MakeError &e) {
        return fail(e.what());
    }
    // With four files in the way, the message names the first and adds "(and 3 more)".
    if (extract && !command.overwrite && !command.skip_existing) {
        std::vector<std::string> existing = existing_outputs(file, command.directory, names);
        if (!existing.empty()) {
            return fail(existing.front() + " exists" +
                        (existing.size() > 1 ? " (and " + std::to_string(existing.size() - 1) + " more)" : "") +
                        "; give --overwrite or --skip-existing");
        }
    }
    switches.push_back("--");  // what follows is the folder and the names, even when they begin with '-'
    // The folder goes ahead of the names and with a closing '/': both "x" and "x/" reach the
    // engine as "x/".
    if (extract && !command.directory.empty())
        switches.push_back(command.directory.back() == '/' ? command.directory : command.directory + "/");
    // The engine compares stored paths with '\' between their parts.
    for (std::string name : names) {
        // Only the loop's copy changes: "s/readme.txt" is passed on as "s\readme.txt".
        for (char &c : name) c = c == '/' ? '\\' : c;
        switches.push_back(name);
    }
    // The thread count is set before the engine starts; it is not one of the switches.
    if (!extract) test_on_threads(command.threads);
    return run_engine(file, switches);
}

}  // namespace

// FILE must come directly after "open". Apart from a request for help in that place, no switch is
// interpreted here: they go to the engine as typed.
int run_open(int argc, char **argv) {
    if (argc < 3) return usage("open", "open needs FILE");
    std::string file = argv[2];
    if (file == "--help" || file == "-h") {
        std::fputs(kOpenHelp, stdout);
        return kOk;
    }
    std::string error = check_sfx(file);
    if (!error.empty()) return fail(error);
    // The engine sees FILE as its own name and the switches after it.
    test_on_threads(0);
    // For `zup open x.sfx -l`, argc is 4 and the engine gets the two arguments "x.sfx" and "-l".
    // Unlike in run_engine, its exit code is returned unchanged.
    return zupsfx_main(argc - 2, argv + 2, argv[2]);
}

int run_test(int argc, char **argv) { return run_checked(argc, argv, false); }
int run_extract(int argc, char **argv) { return run_checked(argc, argv, true); }

}  // namespace zup_tool
