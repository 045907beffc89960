// Text helpers over plain character arrays.
#include "base/text.h"

void to_upper_in_place(char *text) {
    for (; *text; text++)
        if (*text >= 'a' && *text <= 'z') *text -= 'a' - 'A';
}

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
