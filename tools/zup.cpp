// The zup command: `zup make` packs files and folders into a self-extracting
// file; `zup open`, `test`, `extract` and `list` read one.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "maker/packer.h"
#include "tools/commands.h"

namespace zup_tool {

namespace {

// main prints this on standard output and returns kOk when help is asked for; a wrong command line
// gets only the short hint from usage on standard error.
const char *const kHelp =
    "Usage: zup make [options] OUT PATH...\n"
    "       zup list [--json] FILE\n"
    "       zup test [options] FILE\n"
    "       zup extract [options] FILE [NAME...]\n"
    "       zup open FILE [switches...]\n"
    "       zup --help | --version\n"
    "\n"
    "make     packs files and folders into the self-extracting file OUT\n"
    "list     shows every entry of FILE with its sizes, method, CRC and time\n"
    "test     checks every entry of FILE\n"
    "extract  writes the entries of FILE (or the NAMEs) to disk\n"
    "open     runs the self-extractor built into FILE on FILE, with the same\n"
    "         switches as running FILE itself (e.g. zup open x.sfx -l),\n"
    "         without executing FILE\n"
    "\n"
    "'zup COMMAND --help' shows the options of a command.\n"
    "Exit codes: 0 success, 1 failure or damaged file, 2 usage error.\n";

// A new option needs a line here, a row in kMakeOptions or a letter in the string that run_make
// passes, and a case in take_make_option.
const char *const kMakeHelp =
    "Usage: zup make [options] OUT PATH...\n"
    "Packs the files and folders (recursively) into the self-extracting file OUT.\n"
    "Names are stored relative to each PATH as given. Options may stand anywhere\n"
    "before '--'. OUT is never an input, and an existing OUT is replaced only when\n"
    "it is a self-extracting file made by zup (or with --force).\n"
    "\n"
    "  -m, --method=N        0: store every file unchanged; 1: compress where it pays\n"
    "  -1 .. -9, --level=N   compression level, fastest to smallest (default 8)\n"
    "  -j, --threads=N       compress on N threads: files, and parts of large files\n"
    "                        (default: one per core, at most 16)\n"
    "  -C, --directory=DIR   read the PATHs from DIR (OUT stays where it is)\n"
    "      --exclude=PATTERN leave out stored paths that match the shell PATTERN\n"
    "                        (the whole path or its tail behind a '/'); repeatable\n"
    "  -T, --files-from=FILE take PATHs from FILE, one a line ('-': standard input)\n"
    "      --null            the --files-from list is separated by NUL bytes\n"
    "      --comment=TEXT    archive comment, shown when the file is run\n"
    "      --comment-file=FILE  archive comment read from FILE ('-': standard input)\n"
    "      --password[=TEXT] garble the stored files; without TEXT it is asked on the\n"
    "                        terminal; the receiver gives it with the g switch\n"
    "      --password-file=FILE  the password is the first line of FILE\n"
    "      --seal=TEXT       close the file with an envelope showing TEXT (plain text,\n"
    "                        at most 76 bytes) that detects damage and changes; it\n"
    "                        is no proof of origin (anyone can seal a file, or remove\n"
    "                        the seal so that it runs as an unsealed one)\n"
    "      --follow-links    store what links lead to instead of the links (links\n"
    "                        to folders and dangling links are then left out)\n"
    "      --run=COMMAND     an installer: after an extraction without errors the\n"
    "                        file asks \"Run COMMAND? \" and runs it with /bin/sh -c\n"
    "                        in the target folder (its arguments after -- are the\n"
    "                        command's); its exit code becomes the file's\n"
    "      --temp-dir        with --run: extract into a fresh folder under $TMPDIR\n"
    "                        (or /tmp) and remove it after the command\n"
    "      --target=NAME     the system the file runs on: linux-x86_64 (default),\n"
    "                        linux-aarch64, linux-i386 or windows-x86_64 (give OUT a\n"
    "                        name ending in .exe); --target=list shows those this\n"
    "                        zup holds\n"
    "      --date=DATE       the archive's date: @SECONDS or YYYY-MM-DD[ HH:MM[:SS]]\n"
    "                        (default: $SOURCE_DATE_EPOCH, else now)\n"
    "      --force           replace OUT whatever it holds\n"
    "      --strict          stop at the first file that cannot be stored\n"
    "      --no-verify       do not expand each compressed entry to check it\n"
    "  -v, --verbose         list every entry with its sizes\n"
    "  -q, --quiet           no progress line\n"
    "  -h, --help            this help\n"
    "\n"
    "A file that cannot be read or stored is named in a warning and left out; zup\n"
    "then ends with exit code 1. Garbling is a simple XOR scramble that hides the\n"
    "contents from casual eyes. It is NOT encryption: do not rely on it for secrets.\n";

// Numbering from 256 keeps these clear of the character codes that short options return. They
// share one switch with kPasswordOption and kPasswordFileOption, so those values must differ from
// these as well.
enum LongOnly {
    kComment = 256, kCommentFile, kSeal, kExclude, kNull, kDate, kForce, kStrict,
    kNoVerify, kLevel, kFollowLinks, kRun, kTempDir, kTarget
};

// With a null third field getopt_long returns the fourth, so "--method" and "-m" both reach the
// case 'm'. The row of zeros ends the table for getopt_long and has to stay last.
const option kMakeOptions[] = {
    {"method", required_argument, nullptr, 'm'},   {"level", required_argument, nullptr, kLevel},
    {"threads", required_argument, nullptr, 'j'},  {"directory", required_argument, nullptr, 'C'},
    {"exclude", required_argument, nullptr, kExclude}, {"files-from", required_argument, nullptr, 'T'},
    {"null", no_argument, nullptr, kNull},         {"comment", required_argument, nullptr, kComment},
    {"comment-file", required_argument, nullptr, kCommentFile},
    {"password", optional_argument, nullptr, kPasswordOption},
    {"password-file", required_argument, nullptr, kPasswordFileOption},
    {"seal", required_argument, nullptr, kSeal},   {"date", required_argument, nullptr, kDate},
    {"force", no_argument, nullptr, kForce},       {"strict", no_argument, nullptr, kStrict},
    {"no-verify", no_argument, nullptr, kNoVerify}, {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},          {"help", no_argument, nullptr, 'h'},
    {"follow-links", no_argument, nullptr, kFollowLinks}, {"run", required_argument, nullptr, kRun},
    {"temp-dir", no_argument, nullptr, kTempDir}, {"target", required_argument, nullptr, kTarget},
    {nullptr, 0, nullptr, 0},
};

// The state that take_make_option fills while the command line is scanned. Values that are ready
// go straight into options; the others wait here until finish_make can read files, check
// combinations and ask for the password.
struct MakeCommand {
    zup::PackOptions options;
    std::string comment_file, files_from, target;
    PasswordChoice password;
    // have_comment records that --comment was given at all, so even an empty "--comment=" counts
    // as a conflict with --comment-file.
    bool have_comment = false, null_list = false, quiet = false, help = false;
    std::string date;
};

// The OptionTaker that parse_options calls once for each option; state is the MakeCommand of
// run_make. It returns an empty string to go on or a message that stops the scan. When an option
// is repeated the last value stands, except for --exclude, whose patterns add up.
std::string take_make_option(void *state, int option, const char *value) {
    MakeCommand &command = *static_cast<MakeCommand *>(state);
    zup::PackOptions &options = command.options;
    long number = 0;
    switch (option) {
    case 'm':
        if (!number_in(value, 0, 1, number)) return "--method takes 0 or 1";
        options.method = static_cast<int>(number);
        break;
    case kLevel:
        if (!number_in(value, 1, 9, number)) return "--level takes 1 to 9";
        options.level = static_cast<int>(number);
        break;
    case 'j':
        if (!number_in(value, 1, 16, number)) return "--threads takes 1 to 16";
        options.threads = static_cast<unsigned>(number);
        break;
    case 'C': options.walk.directory = value; break;
    case kExclude: options.walk.excludes.emplace_back(value); break;
    case 'T': command.files_from = value; break;
    case kNull: command.null_list = true; break;
    case kComment:
        options.comment = value;
        command.have_comment = true;
        break;
    case kCommentFile: command.comment_file = value; break;
    case kPasswordOption:
    // Both password options only note the choice here; nothing is read or asked until finish_make
    // calls read.
    case kPasswordFileOption: return command.password.take(option, value);
    case kSeal:
        options.seal = true;
        options.seal_text = value;
        break;
    case kDate: command.date = value; break;
    case kForce: options.walk.force = true; break;
    case kStrict: options.walk.strict = true; break;
    case kNoVerify: options.verify = false; break;
    case kFollowLinks: options.walk.follow_links = true; break;
    case kRun:
        if (!*value) return "--run needs a command";
        options.run_command = value;
        break;
    case kTempDir: options.temp_folder = true; break;
    case kTarget: command.target = value; break;
    case 'v': options.verbose = true; break;
    case 'q': command.quiet = true; break;
    case 'h': command.help = true; break;
    default:
        // The digits are short options of their own, so '7' - '0' gives level 7. In "-19" getopt
        // delivers 1 and then 9, and the level ends as 9.
        if (option >= '1' && option <= '9') {
            options.level = option - '0';
            break;
        }
        return "";  // getopt has said what is wrong
    }
    return "";
}

// The seconds of --date: "@SECONDS" or a local date and time.
bool parse_date(const std::string &text, std::time_t &when) {
    long long seconds = 0;
    char *end = nullptr;
    // A lone "@" has no number behind it, so it goes on to the date formats, matches none and is
    // refused.
    if (text.size() > 1 && text[0] == '@') {
        // strtoll sets errno on overflow but does not clear it on success, so an older error would
        // otherwise make a good number look bad.
        errno = 0;
        seconds = std::strtoll(text.c_str() + 1, &end, 10);
        when = static_cast<std::time_t>(seconds);
        // The number must reach the end of the text: "@86400" is taken, while "@12x" stops at the
        // x and is refused.
        return !*end && errno == 0;
    }
    // A format counts only if it uses up the whole text. "2024-05-01 12:30" fails the first two,
    // which want seconds or a T, and matches the third; a plain date matches the last and means
    // midnight.
    for (const char *format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
        // Each try starts from a zeroed struct, because a format that fails halfway may already
        // have filled in some fields.
        struct tm local = {};
        const char *rest = ::strptime(text.c_str(), format, &local);
        if (!rest || *rest) continue;
        // A negative value lets mktime work out whether daylight saving time holds on that date;
        // the zero from the initializer would shift summer times by an hour where it does.
        local.tm_isdst = -1;
        when = std::mktime(&local);
        return when != -1;
    }
    return false;
}

// The PATHs of a --files-from list.
std::vector<std::string> paths_from(const std::string &file, bool null_separated) {
    zup::Bytes list = file == "-" ? zup::read_stdin() : zup::read_file(file);
    std::vector<std::string> paths;
    std::string path;
    char separator = null_separated ? '\0' : '\n';
    for (uint8_t byte : list) {
        if (static_cast<char>(byte) != separator) {
            path += static_cast<char>(byte);
            continue;
        }
        // Only line lists lose a carriage return at the end of an entry; in a NUL list it is part
        // of the name.
        if (!null_separated && !path.empty() && path.back() == '\r') path.pop_back();
        // Empty entries are skipped, so the list "a\n\nb\n" gives just a and b.
        if (!path.empty()) paths.push_back(path);
        path.clear();
    }
    // The last path counts even when no separator follows it.
    if (!path.empty()) paths.push_back(path);
    return paths;
}

// Comments are shown as stored, so a comment ends with a line end.
std::string with_line_end(std::string text) {
    // An empty text stays empty, so an archive without a comment does not gain a blank line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

// Everything the options leave to be read or checked before the pack.
std::string finish_make(MakeCommand &command, std::vector<std::string> &operands) {
    // Returns a message for usage errors, which run_make shows with a hint, while failures to read
    // a file or password are thrown as exceptions. On success options is complete and ready for
    // zup::pack.
    zup::PackOptions &options = command.options;
    if (command.have_comment && !command.comment_file.empty()) return "give --comment or --comment-file, not both";
    if (!command.date.empty() || std::getenv("SOURCE_DATE_EPOCH")) {
        // --date wins over the environment. The variable holds bare seconds, so 86400 becomes
        // "@86400" and goes through the same parser; an empty variable becomes "@" and is reported
        // as an unreadable date.
        std::string date = command.date.empty() ? std::string("@") + std::getenv("SOURCE_DATE_EPOCH") : command.date;
        std::time_t when;
        if (!parse_date(date, when)) return "cannot read the date " + date;
        options.archive_time = when;
    }
    if (operands.empty()) return "make needs OUT and at least one PATH";
    // The first operand is OUT and the rest are PATHs; this holds wherever options stood between
    // them, since parse_options keeps the operands in order.
    options.out = operands.front();
    options.paths.assign(operands.begin() + 1, operands.end());
    if (!command.files_from.empty()) {
        std::vector<std::string> listed = paths_from(command.files_from, command.null_list);
        // Listed paths follow those from the command line. The check for an empty set comes after
        // this, so OUT alone is enough when the list names something.
        options.paths.insert(options.paths.end(), listed.begin(), listed.end());
    }
    if (options.paths.empty()) return "nothing to pack: give at least one PATH";
    if (options.temp_folder && options.run_command.empty()) return "--temp-dir needs --run";
    // The command runs with /bin/sh, which Windows does not have.
    if (!options.run_command.empty() && command.target.starts_with("windows"))
        return "--run makes installers for the Linux targets only";
    if (!command.comment_file.empty()) {
        zup::Bytes text = command.comment_file == "-" ? zup::read_stdin() : zup::read_file(command.comment_file);
        options.comment.assign(text.begin(), text.end());
    }
    options.comment = with_line_end(options.comment);
    // The question comes after the checks that return a message, so a wrong command line ends
    // without a prompt. True asks for a typed password twice, since a typing slip would otherwise
    // go into the archive unseen.
    if (command.password.wanted) options.password = command.password.read(true);
    // The progress line is meant for a person watching, so it stays off when standard output goes
    // to a file or a pipe.
    options.progress = !command.quiet && ::isatty(STDOUT_FILENO);
    options.stub = zup::built_in_stub(command.target);
    return "";
}

}  // namespace

// True only if the whole text is a decimal number from low to high. An empty text, "8x", an
// overflow and, for the range 1 to 9, "10" all give false. value is written even then, so callers
// use it only after a true result. text must not be null.
bool number_in(const char *text, long low, long high, long &value) {
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return *text && !*end && errno == 0 && value >= low && value <= high;
}

// Prints the message, if there is one, and a hint: "make" gives 'zup make --help', an empty
// command gives 'zup --help'. The result is the exit code, so callers can return it directly.
int usage(const std::string &command, const std::string &message) {
    if (!message.empty()) std::fprintf(stderr, "zup: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'zup %s--help'.\n", command.empty() ? "" : (command + " ").c_str());
    return kUsage;
}

int fail(const std::string &message) {
    std::fprintf(stderr, "zup: %s\n", message.c_str());
    return kFailed;
}

// Scans argv from index first, hands each option to take together with state, and collects the
// operands in their order. Returns an empty string on success, the first message from take, or
// "wrong options" when getopt has already printed the reason.
std::string parse_options(int argc, char **argv, int first, const char *short_options, const option *long_options,
                          OptionTaker take, void *state, std::vector<std::string> &operands) {
    // getopt_long walks argv[1..]: the command name stands in for argv[0].
    int count = argc - first + 1;
    // For "zup make -v out a" argc is 5 and first is 2, so count is 4 and args starts at "make",
    // which getopt_long skips as the program name.
    char **args = argv + first - 1;
    // Zero rather than 1 makes glibc's getopt reset its internal state too and look again at the
    // leading '-' of the option string.
    optind = 0;   // a fresh scan
    opterr = 1;   // getopt names a wrong option itself
    std::string shorts = std::string("-") + short_options;  // operands come in order, as option 1
    for (;;) {
        int option = getopt_long(count, args, shorts.c_str(), long_options, nullptr);
        if (option == -1) break;
        if (option == '?' || option == ':') return "wrong options";
        if (option == 1) {
            operands.emplace_back(optarg);
            continue;
        }
        std::string error = take(state, option, optarg);
        if (!error.empty()) return error;
    }
    // After "--" getopt stops and optind points behind it, so what follows becomes operands even
    // if it begins with a dash.
    for (int i = optind; i < count; i++) operands.emplace_back(args[i]);
    return "";
}

int run_make(int argc, char **argv) {
    MakeCommand command;
    std::vector<std::string> operands;
    std::string error = parse_options(argc, argv, 2, "m:j:C:T:vqh123456789", kMakeOptions, take_make_option,
                                      &command, operands);
    // getopt has already named the wrong option on standard error, so for "wrong options" only the
    // hint is added.
    if (!error.empty()) return usage("make", error == "wrong options" ? "" : error);
    // Help and the target list are answered before finish_make, so neither needs OUT or a PATH,
    // reads a file or asks for a password.
    if (command.help) {
        std::fputs(kMakeHelp, stdout);
        return kOk;
    }
    if (command.target == "list") {
        // The table has no count; an entry with a null target ends it.
        for (const zup::BuiltInStub *stub = zup::kBuiltInStubs; stub->target; stub++) std::printf("%s\n", stub->target);
        return kOk;
    }
    try {
        // This call is inside the try block because it reads lists, comments and passwords, and
        // those can throw just as the pack can.
        error = finish_make(command, operands);
        if (!error.empty()) return usage("make", error);
        zup::PackResult result = zup::pack(command.options);
        // The archive has been written by now, but a file missing from it still makes the command
        // end with kFailed, so scripts notice. Left-out files are reported first, and the count of
        // changed files only when none were left out.
        if (result.left_out) {
            return fail(std::to_string(result.left_out) + (result.left_out == 1 ? " file was" : " files were") +
                        " left out; the others are in " + command.options.out);
        }
        if (result.changed) return fail(std::to_string(result.changed) + " file(s) changed while they were read");
    } catch (const zup::MakeError &e) {
        // The handler for bad_alloc has to stand before the one for std::exception, its base
        // class, which would otherwise catch it and print its bare what() text.
        return fail(e.what());
    } catch (const std::bad_alloc &) {
        return fail("out of memory");
    } catch (const std::exception &e) {
        return fail(e.what());
    }
    return kOk;
}

}  // namespace zup_tool

// Picks the command by argv[1] and returns its result as the exit code. The commands receive the
// whole argv, which is why run_make starts its scan at index 2.
int main(int argc, char **argv) {
    using namespace zup_tool;
    // Without this check argv[1] would be the null pointer that ends argv, and no string can be
    // built from that.
    if (argc < 2) return usage("", "give a command: make, list, test, extract or open");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return kOk;
    }
    if (command == "--version" || command == "-V") {
        std::printf("zup %s\n", ZUPSFX_VERSION);
        return kOk;
    }
    if (command == "make") return run_make(argc, argv);
    if (command == "open") return run_open(argc, argv);
    if (command == "test") return run_test(argc, argv);
    if (command == "extract") return run_extract(argc, argv);
    if (command == "list") return run_list(argc, argv);
    // The command is left empty here, so the hint points to the general 'zup --help' and not to
    // the help of a command that does not exist.
    return usage("", "unknown command " + command);
}
