// The command line: switch groups, the target directory, name patterns, the
// choice of the command and the help text.
#include "base/host.h"
#include "base/print.h"
#include "base/text.h"
#include "driver/driver.h"

static char empty_text[1];
static char switch_char;
static bool switches_ended;
static const char *name_arguments[FILE_SPEC_MAX];
static int name_count;
static int names_before_dashes;  // -1 without "--", from reset_command_line
CommandArguments command_arguments;

// The switch letters as one bit each, from A.
consteval uint32_t letter_bits(const char *letters) {
    uint32_t bits = 0;
    for (; *letters; letters++) bits |= 1u << (*letters - 'A');
    return bits;
}

static bool is_switch_letter(char letter) {
    constexpr uint32_t switch_letters = letter_bits("ELTVXACFGINPQSUYZ");
    unsigned bit = (unsigned)(letter - 'A');
    return bit < 26 && switch_letters >> bit & 1;
}

static void copy_own_path(const char *path) { append_text(settings.own_path, 0, OWN_PATH_SIZE, path); }

// `forced` names the file to read instead of the running program (zup open).
// The host's paths use '/', so the program's name is what follows the last
// '/' or '\'.
void find_own_path(const char *argv0, const char *forced) {
    if (forced)
        copy_own_path(forced);
    else if (host_dos_version() >> 8 < 3 || host_own_path(settings.own_path, OWN_PATH_SIZE, argv0) != 0)
        copy_own_path("ZUPSFX.EXE");
    settings.own_name = settings.own_path;
    for (char *p = settings.own_path; *p; p++)
        if (*p == '\\' || *p == '/') settings.own_name = p + 1;
}

static void parse_switch_group(char *argument) {
    if (argument[1] == argument[0] && argument[2] == 0) {
        switches_ended = true;
        if (argument[0] == '-') names_before_dashes = name_count;
        return;
    }
    for (char *p = argument + 1; *p; p++) {
        char letter = (char)(*p & ~0x20);  // upper case; no other character becomes a letter
        if (!is_switch_letter(letter)) {
            print_banner();
            print_help();
            host_exit(1);
        }
        settings.switch_flags[letter - 'A'] = 1;
        if (letter == 'G' && p[1]) {
            settings.password = p + 1;
            return;
        }
    }
}

static bool is_directory_argument(const char *argument) {
    int length = text_length(argument);
    if (length == 0) return false;
    char last = argument[length - 1];
    return last == '\\' || last == ':' || last == '/';
}

void parse_command_line(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        char *argument = argv[i];
        // The first switch group's character, '-' or '/', starts the later ones.
        char first = argument[0];
        if (!switches_ended && (switch_char ? first == switch_char : first == '-' || first == '/')) {
            switch_char = first;
            parse_switch_group(argument);
        } else if (name_count == 0 && !settings.target_dir[0] && is_directory_argument(argument)) {
            settings.target_dir = argument;
        } else if (name_count == FILE_SPEC_MAX) {
            stop_with_error("Too many arguments");
        } else {
            name_arguments[name_count++] = argument;
        }
    }
    if (names_before_dashes >= 0) {
        command_arguments.first = name_arguments + names_before_dashes;
        command_arguments.count = name_count - names_before_dashes;
    }
}

// The first of l, v, t, e, x that is set decides; without any of them the
// files are extracted with their paths, after the question.
void choose_command() {
    RunSettings &s = settings;
    if (!switch_on('Y')) s.switch_flags['Q' - 'A'] = 0;
    if (switch_on('L') || switch_on('V')) {
        s.command = 'L';
        s.verbose = !switch_on('L');
    } else if (switch_on('T')) {
        s.command = 'T';
    } else {
        s.command = 'E';
        s.explicit_command = switch_on('E') || switch_on('X');
        s.with_paths = !switch_on('E');
    }
}

static bool listed(const char *text) {
    for (int i = 0; i < file_specs.count; i++) {
        const char *a = file_specs.patterns[i], *b = text;
        while (*a && *a == *b) a++, b++;
        if (*a == *b) return true;
    }
    return false;
}

// The target directory keeps its case: the host's file names are
// case-sensitive. Each name is copied upper-cased (cut to 511 characters);
// a copy equal to one already listed is not listed again.
void build_file_spec_list() {
    if (switch_on('G') && !settings.password[0]) stop_with_error("Password missing");
    if (name_count == 0) name_arguments[name_count++] = "*.*";
    for (int i = 0; i < name_count; i++) {
        if (i == names_before_dashes) command_arguments.specs_before = file_specs.count;
        const char *name = name_arguments[i];
        char *copy = (char *)host_alloc(OWN_PATH_SIZE);
        if (!copy) stop_with_error("Out of memory");
        append_text(copy, 0, OWN_PATH_SIZE, name);
        to_upper_in_place(copy);
        if (!listed(copy)) file_specs.patterns[file_specs.count++] = copy;
    }
}

void reset_command_line() {
    settings = RunSettings();
    file_specs.count = 0;
    switch_char = 0;
    switches_ended = false;
    name_count = 0;
    names_before_dashes = -1;
    command_arguments = CommandArguments();
    settings.target_dir = settings.password = empty_text;
}

// The help text, shown for -? and for an unknown command letter.
static const char *const help_text =
    "Usage: ZUPSFX [-command] [-switch(s)] [directory\\] [file(s)]\n"
    "\n"
    "Commands:\n"
    "e: Extract files            v: Verbosely list contents\n"
    "l: List contents            x: eXtract files with pathname (default)\n"
    "t: Test contents\n"
    "\n"
    "Switches:\n"
    "a: show ANSI comments       n: only New files\n"
    "c: skip time stamp Check    p: match with Pathname\n"
    "f: Freshen existing files   s: Skip security check\n"
    "g: unGarble with password   u: Update files\n"
    "i: no progress Indicator    y: assume Yes on queries\n"
    "\n"
    "The self-extracting part is described in the README of the ZUPSFX project " ZUPSFX_VERSION ".\n"
    "Contact: the ZUPSFX project maintainers, through the project's issue tracker.\n";
void print_help() { out_string(help_text); }
