// A small formatter for the engine's messages, written straight to standard
// output: %s, %c, %d, %u, %X, %% with '-' and '0' flags and a width (all
// numbers are 32-bit). In a format, a byte with bit 7 set stands for that
// many (its low 7 bits) of the character after it: long runs of blanks and
// dashes are stored packed (see pack_runs).
#ifndef ZUPSFX_DRIVER_FORMAT_H
#define ZUPSFX_DRIVER_FORMAT_H

#include <stdarg.h>
#include <stdint.h>

void out_vprintf(const char *format, va_list args);
void out_printf(const char *format, ...);
void out_string(const char *text);  // a text without conversions, flushed like out_printf
void out_text(const char *text, long length);  // not flushed: its caller ends with out_flush
void out_flush();
// Every print but out_text leaves the buffer empty: nothing waits in it
// during a pause or a question.

// part/whole in thousandths, rounded (the listing's ratios, the progress
// percentage); 0 when whole is 0.
unsigned ratio_thousandths(int32_t part, int32_t whole);

// A fixed text with every run of three to 127 equal characters as a count
// byte and the character, packed when compiled:
//   static constexpr char text[] = "...";
//   static constexpr auto packed = pack_runs<packed_size(text)>(text);
// The plain text must be ASCII; packed.text is a format for out_printf.
template <unsigned N> struct PackedText {
    char text[N];
};

constexpr unsigned run_length(const char *text) {
    unsigned n = 1;
    while (n < 127 && text[n] == text[0]) n++;
    return n;
}

constexpr unsigned packed_size(const char *text) {
    unsigned size = 1;
    while (*text) {
        unsigned n = run_length(text);
        size += n >= 3 ? 2 : n;
        text += n;
    }
    return size;
}

template <unsigned N> constexpr PackedText<N> pack_runs(const char *text) {
    PackedText<N> packed = {};
    unsigned at = 0;
    while (*text) {
        unsigned n = run_length(text);
        if (n >= 3) {
            packed.text[at++] = (char)(0x80 | n);
            packed.text[at++] = *text;
        } else {
            for (unsigned i = 0; i < n; i++) packed.text[at++] = text[i];
        }
        text += n;
    }
    return packed;
}

#endif
