// Text helpers over plain character arrays.
#include "base/text.h"

// Out of line: inlined into each pattern comparison it costs more (i386, aarch64).
__attribute__((noinline)) char upper_case(char c) { return c >= 'a' && c <= 'z' ? (char)(c - ('a' - 'A')) : c; }

void to_upper_in_place(char *text) {
    for (; *text; text++) *text = upper_case(*text);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

int text_length(const char *text) {
    int length = 0;
    while (text[length]) length++;
    return length;
}

int append_text(char *to, int at, int size, const char *from) {
    while (*from && at < size - 1) to[at++] = *from++;
    to[at] = 0;
    return at;
}
