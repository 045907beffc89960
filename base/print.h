// A small formatter for the engine's messages, written straight to standard
// output: %s, %S, %c, %d, %u, %X, %% with '-' and '0' flags and a width.
// Every number, and a %c's character, is passed as 64 bits (uint64_t or
// int64_t). %S shows a text from the archive (a stored name) with every
// control code as '?', so that it cannot drive the terminal.
#ifndef ZUPSFX_BASE_PRINT_H
#define ZUPSFX_BASE_PRINT_H

#include <stdarg.h>
#include <stdint.h>

void out_vprintf(const char *format, va_list args);
void out_printf_passed(const char *format, ...);

// A text's address, or a number of 64 bits: what the formatter reads.
template <class T> struct PrintedArgument {
    static constexpr bool fits = sizeof(T) == 8;
};
template <class T> struct PrintedArgument<T *> {
    static constexpr bool fits = true;
};

// On a 64-bit machine an address is passed as the number it is, so that the
// formatter reads every argument there as one 64-bit number.
template <class T> inline T passed(T number) { return number; }
template <class T> inline auto passed(T *address) {
    if constexpr (sizeof address == 8)
        return (uint64_t)(uintptr_t)address;
    else
        return address;
}

// out_printf_passed with the arguments checked where they are written: a
// narrower number would be read with bytes that were never passed.
template <class... Arguments> inline void out_printf(const char *format, Arguments... arguments) {
    static_assert((PrintedArgument<Arguments>::fits && ...), "numbers are passed to out_printf as 64 bits");
    out_printf_passed(format, passed(arguments)...);
}
void out_string(const char *text);  // a text without conversions, flushed like out_printf
void out_text(const char *text, long length);  // not flushed: its caller ends with out_flush
// The same with each control code (bytes below 0x20) whose bit `kept` lacks
// shown as '?': none pass, those of a text of several lines (tab, line feed,
// carriage return), or all.
constexpr uint32_t NO_CONTROLS = 0, LINE_CONTROLS = 1u << 0x09 | 1u << 0x0A | 1u << 0x0D, ALL_CONTROLS = 0xFFFFFFFF;
void out_shown(const char *text, long length, uint32_t kept);
void out_flush();
// Every print but out_text leaves the buffer empty: nothing waits in it
// during a pause or a question.

// part/whole in thousandths, rounded (the listing's ratios, the progress
// percentage); 0 when whole is 0.
unsigned ratio_thousandths(uint64_t part, uint64_t whole);

// value / divisor, its remainder in *rest; divisor below 2^31. long_divide
// is the bit-by-bit form that divide takes on 32-bit machines.
uint64_t divide(uint64_t value, uint32_t divisor, uint32_t *rest);
uint64_t long_divide(uint64_t value, uint32_t divisor, uint32_t *rest);

#endif
