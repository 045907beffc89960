// Creating the missing directories of an output path, after one question
// per path unless y is given.
#include "archive/archive.h"
#include "base/console.h"
#include "base/host.h"
#include "base/print.h"
#include "base/run_state.h"
#include "base/text.h"
#include "output/output.h"

static bool is_separator(char c) { return c == '\\' || c == '/'; }

// '/' separates too: the target directory may be written the host's way.
int next_separator(const char *path, int position, unsigned entry_type) {
    if (!path[position]) return -1;
    for (; path[position]; position++)
        if (is_separator(path[position])) return position;
    return entry_type == 3 ? position : -1;
}

int make_directories(const char *path, unsigned entry_type) {
    static char prefix[NAME_SIZE];
    int position = strip_pattern_prefix(path);
    while (path[position] == '/') position++;
    bool answer = switch_on('Y') || settings.fresh_target;
    for (int separator; (separator = next_separator(path, position, entry_type)) >= 0; position = separator + 1) {
        append_text(prefix, 0, separator + 1, path);
        unsigned attributes;
        bool exists = host_find_first(prefix, &attributes) == 0;
        if (!exists && !answer) {
            out_printf("%s, Create this directory? ", path);
            answer = ask_yes_no_quit();
            if (!answer) return 1;
        }
        if (exists ? !(attributes & 0x10) : host_make_directory(prefix) != 0) {
            out_printf("Can't make directory %s\n", path);
            return 1;
        }
        if (!path[separator]) return 0;
    }
    return 0;
}
