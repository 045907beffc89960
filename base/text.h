// Text helpers over plain character arrays.
#ifndef ZUPSFX_BASE_TEXT_H
#define ZUPSFX_BASE_TEXT_H

char upper_case(char c);  // ASCII letters only
void to_upper_in_place(char *text);
bool is_separator(char c);  // '\\' or '/'
int text_length(const char *text);
// Copies `from` to `to` + at, cut so that the whole text keeps below `size`
// characters, and ends it; returns the new length.
int append_text(char *to, int at, int size, const char *from);

#endif
