// The zup command: `zup make` packs files and folders into a self-extracting
// file, `zup open` runs the self-extractor on a file without executing it.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "driver/driver.h"
#include "maker/packer.h"

namespace {

const char *const kVersion = "2.39d";

const char *const kHelp =
    "Usage: zup make OUT [options] PATH...\n"
    "       zup open FILE [switches...]\n"
    "       zup --help | --version\n"
    "\n"
    "make   packs the files and folders (recursively) into the self-extracting\n"
    "       file OUT. Names are stored relative to each PATH as given.\n"
    "  -m 0          store every file unchanged\n"
    "  -m 1          compress where it pays (default)\n"
    "  -1 .. -9      compression level, fastest to smallest (default -8);\n"
    "                files are compressed on every core at once\n"
    "  -v            list every entry with its sizes\n"
    "  --no-verify   do not expand each compressed entry to check it before\n"
    "                it is written (the check costs some 10% of the time)\n"
    "  --comment TEXT       archive comment, shown when the file is run\n"
    "  --comment-file FILE  archive comment read from FILE\n"
    "  --password TEXT      garble the stored files with TEXT; the receiver\n"
    "                       gives it with the g switch (-gTEXT)\n"
    "  --seal TEXT          close the file with an envelope showing TEXT (plain\n"
    "                       text, at most 76 bytes) that detects damage; it is no\n"
    "                       proof of origin (anyone can seal a file, or remove\n"
    "                       the seal so that it runs as an unsealed one)\n"
    "  --follow-links       store what links lead to instead of the links\n"
    "                       (links to folders are then left out)\n"
    "  --run 'COMMAND'      an installer: after an extraction without errors the\n"
    "                       file asks \"Run COMMAND? \" and runs it with /bin/sh -c\n"
    "                       in the target folder (its arguments after -- are the\n"
    "                       command's); its exit code becomes the file's\n"
    "  --temp-dir           with --run: extract into a fresh folder under $TMPDIR\n"
    "                       (or /tmp) and remove it after the command\n"
    "\n"
    "       Garbling is a simple XOR scramble that hides the contents from\n"
    "       casual eyes. It is NOT encryption: anyone who wants to can undo it\n"
    "       without the password. Do not rely on it for secrets.\n"
    "\n"
    "open   runs the self-extractor built into FILE on FILE, with the same\n"
    "       switches as running FILE itself (e.g. zup open x.sfx -l), without\n"
    "       executing FILE.\n"
    "\n"
    "Exit codes: 0 success, 1 failure, 2 usage error.\n";

int usage(const char *message) {
    std::fprintf(stderr, "zup: %s\nTry 'zup --help'.\n", message);
    return 2;
}

int fail(const std::string &message) {
    std::fprintf(stderr, "zup: %s\n", message.c_str());
    return 1;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; advances i.
bool option_value(const char *name, int argc, char **argv, int &i, std::string &value, bool &missing) {
    size_t length = std::strlen(name);
    if (std::strncmp(argv[i], name, length) != 0) return false;
    if (argv[i][length] == '=') {
        value = argv[i] + length + 1;
        return true;
    }
    if (argv[i][length] != 0) return false;
    if (i + 1 >= argc) {
        missing = true;
        return true;
    }
    value = argv[++i];
    return true;
}

struct MakeCommand {
    zup::PackOptions options;
    std::string comment_file;
    std::string seal;
    bool have_comment = false, have_comment_file = false, have_seal = false;
};

// Parses the arguments after OUT; returns an empty text or the usage error.
std::string parse_make(int argc, char **argv, int first, MakeCommand &command) {
    zup::PackOptions &options = command.options;
    bool only_paths = false;
    for (int i = first; i < argc; i++) {
        const char *arg = argv[i];
        bool missing = false;
        std::string value;
        if (only_paths || arg[0] != '-' || arg[1] == 0) {
            options.paths.emplace_back(arg);
        } else if (!std::strcmp(arg, "--")) {
            only_paths = true;
        } else if (!std::strcmp(arg, "--no-verify")) {
            options.verify = false;
        } else if (!std::strcmp(arg, "--follow-links")) {
            options.follow_links = true;
        } else if (!std::strcmp(arg, "--temp-dir")) {
            options.temp_folder = true;
        } else if (option_value("--run", argc, argv, i, value, missing)) {
            if (!missing && value.empty()) return "--run needs a command";
            options.run_command = value;
        } else if (!std::strcmp(arg, "-v")) {
            options.verbose = true;
        } else if (arg[1] >= '1' && arg[1] <= '9' && arg[2] == 0) {
            options.level = arg[1] - '0';
        } else if (!std::strncmp(arg, "-m", 2)) {
            const char *method = arg[2] ? arg + 2 : i + 1 < argc ? argv[++i] : "";
            if (std::strcmp(method, "0") && std::strcmp(method, "1")) return "-m takes 0 or 1";
            options.method = method[0] - '0';
        } else if (option_value("--comment-file", argc, argv, i, value, missing)) {
            command.comment_file = value;
            command.have_comment_file = true;
        } else if (option_value("--comment", argc, argv, i, value, missing)) {
            options.comment = value;
            command.have_comment = true;
        } else if (option_value("--password", argc, argv, i, value, missing)) {
            if (!missing && value.empty()) return "--password needs a non-empty text";
            options.password = value;
        } else if (option_value("--seal", argc, argv, i, value, missing)) {
            command.seal = value;
            command.have_seal = true;
        } else {
            return std::string("unknown option ") + arg;
        }
        if (missing) return std::string(arg) + " needs a value";
    }
    if (command.have_comment && command.have_comment_file) return "give --comment or --comment-file, not both";
    if (options.paths.empty()) return "nothing to pack: give at least one PATH";
    if (options.temp_folder && options.run_command.empty()) return "--temp-dir needs --run";
    return "";
}

// Comments are shown as stored, so a comment ends with a line end.
std::string with_line_end(std::string text) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

int run_make(int argc, char **argv) {
    if (argc < 3) return usage("make needs OUT and at least one PATH");
    MakeCommand command;
    command.options.out = argv[2];
    std::string error = parse_make(argc, argv, 3, command);
    if (!error.empty()) return usage(error.c_str());
    zup::PackOptions &options = command.options;
    options.seal = command.have_seal;
    options.seal_text = command.seal;
    options.progress = ::isatty(STDOUT_FILENO);
    try {
        if (command.have_comment_file) {
            zup::Bytes text = zup::read_file(command.comment_file);
            options.comment.assign(text.begin(), text.end());
        }
        options.comment = with_line_end(options.comment);
        zup::pack(options);
    } catch (const zup::MakeError &e) {
        return fail(e.what());
    } catch (const std::bad_alloc &) {
        return fail("out of memory");
    } catch (const std::exception &e) {
        return fail(e.what());
    }
    return 0;
}

int run_open(int argc, char **argv) {
    if (argc < 3) return usage("open needs FILE");
    if (::access(argv[2], R_OK) != 0) return fail(std::string("cannot read ") + argv[2]);
    // The engine sees FILE as its own name and the switches after it.
    return zupsfx_main(argc - 2, argv + 2, argv[2]);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage("give a command: make or open");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("zup %s\n", kVersion);
        return 0;
    }
    if (command == "make") return run_make(argc, argv);
    if (command == "open") return run_open(argc, argv);
    return usage(("unknown command " + command).c_str());
}
