// Entry selection: matching the current entry against the name patterns,
// with or without their paths.
#include "archive/archive.h"
#include "base/run_state.h"
#include "base/text.h"

int strip_pattern_prefix(const char *pattern) {
    int p = 0;
    if (pattern[0] && pattern[1] == ':') p = 2;
    // ".." or "." before a backslash: p moves onto the backslash.
    if (pattern[p] == '.') {
        int last_dot = pattern[p + 1] == '.' ? p + 1 : p;
        if (pattern[last_dot + 1] == '\\') p = last_dot + 1;
    }
    if (pattern[p] == '\\') p++;
    return p;
}

int path_prefix_length(const char *name) {
    int length = 0;
    for (int i = 0; name[i]; i++)
        if (name[i] == '\\' || name[i] == ':') length = i + 1;
    return length;
}

static bool end_or_dot(char c) { return c == 0 || c == '.'; }

// The pattern is in upper case (the list is built so); the name's case
// does not count.
bool wildcard_match(const char *name, const char *pattern) {
    if (pattern[0] == '*' && pattern[1] == '.' && pattern[2] == '*' && pattern[3] == 0) return true;
    while (*pattern) {
        if (*pattern == '*') {
            while (!end_or_dot(*name)) name++;
            while (!end_or_dot(*pattern)) pattern++;
        } else if (*pattern == '?') {
            if (!end_or_dot(*name)) name++;
            pattern++;
        } else if (*pattern == '.' && *name == 0) {
            pattern++;
        } else {
            if (*name == 0 || upper_case(*name) != *pattern) return false;
            name++;
            pattern++;
        }
    }
    return *name == 0;
}

// The patterns were upper-cased when the list was built.
static bool pattern_matches(const char *pattern) {
    // A pattern without a path matches any entry's base name, unless p asks
    // for the paths to agree too.
    int a = path_prefix_length(pattern);
    if (switch_on('P') || a != 0) {
        if (a != header.name_offset) return false;
        // Stored paths keep their case on this host: the path part is
        // compared without regard to case, like the base name.
        for (int i = 0; i < a; i++)
            if (pattern[i] != upper_case(header.stored_name[i])) return false;
    }
    return wildcard_match(header.base_name, pattern + a);
}

int select_entry() {
    for (int i = 0; i < file_specs.count; i++)
        if (pattern_matches(file_specs.patterns[i] + strip_pattern_prefix(file_specs.patterns[i]))) return i + 1;
    return 0;
}
