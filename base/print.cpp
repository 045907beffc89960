// The engine's formatter: the few conversions its messages use, written to
// standard output through one buffer that is flushed after every call.
#include "base/host.h"
#include "base/print.h"
#include "base/run_state.h"
#include "base/text.h"

static PER_THREAD char out_buffer[1024];
static PER_THREAD int out_fill;

void out_flush() {
    if (out_fill > 0)
        host_write_stdout(out_buffer, out_fill);
    out_fill = 0;
}

static void out_byte(char c) {
    if (out_fill == sizeof out_buffer)
        out_flush();
    out_buffer[out_fill++] = c;
}

void out_shown(const char *text, long length, uint32_t kept) {
    for (; length-- > 0; text++) {
        unsigned char c = *text;
        out_byte(c < 0x20 && !(kept >> c & 1) ? '?' : (char)c);
    }
}

void out_text(const char *text, long length) { out_shown(text, length, ALL_CONTROLS); }

// Out of line: both sides of a conversion pad through it.
__attribute__((noinline)) static void out_pad(int count, char pad) {
    for (; count > 0; count--) out_byte(pad);
}

// One conversion: the text of the argument, then the padding to the width on
// the side the '-' flag asks for ('0' pads numbers on the left).
void out_vprintf(const char *format, va_list args) {
    for (const char *f = format; *f; f++) {
        // Text, and "%%", go out as they stand.
        if (*f != '%' || *++f == '%') {
            out_byte(*f);
            continue;
        }
        char c = *f, pad = ' ';
        bool left = c == '-';
        if (left) c = *++f;
        if (c == '0') pad = c;
        int width = 0;
        for (; c >= '0' && c <= '9'; c = *++f) width = width * 10 + (c - '0');
        // Every number comes as 64 bits, and on the 64-bit machines every
        // address too: there one read serves all (a read of an argument is a
        // dozen instructions on them).
        bool is_text = c == 's' || c == 'S';
        char *text;
        uint64_t value = 0;
        if (sizeof(void *) == 4 && is_text) {
            text = va_arg(args, char *);
        } else {
            value = va_arg(args, uint64_t);
            text = (char *)(uintptr_t)value;
        }
        char digits[24];
        if (!is_text) {
            text = digits + sizeof digits;
            *--text = 0;
            if (c == 'c') {
                *--text = (char)value;
            } else {
                bool negative = c == 'd' && (int64_t)value < 0;
                if (negative) value = 0u - value;
                unsigned base = c == 'X' ? 16 : 10;
                do {
                    unsigned digit;
                    value = divide(value, base, &digit);
                    *--text = (char)(digit < 10 ? '0' + digit : 'A' - 10 + digit);
                } while (value);
                if (negative) *--text = '-';
            }
        }
        int length = text_length(text);
        out_pad(left ? 0 : width - length, pad);
        out_shown(text, length, c == 'S' ? NO_CONTROLS : ALL_CONTROLS);
        out_pad(left ? width - length : 0, ' ');
    }
}

void out_printf_passed(const char *format, ...) {
    va_list args;
    va_start(args, format);
    out_vprintf(format, args);
    va_end(args);
    out_flush();
}

void out_string(const char *text) { out_printf("%s", text); }

// Sizes beyond the signed 32-bit range are first halved together until they
// fit it. Then part and whole are scaled by 1000 together without overflow,
// and the quotient is rounded; the callers keep 16 bits.
unsigned ratio_thousandths(uint64_t part_size, uint64_t whole_size) {
    for (; (part_size | whole_size) > 0x7FFFFFFF; whole_size >>= 1) part_size >>= 1;
    int32_t part = (int32_t)part_size, whole = (int32_t)whole_size;
    for (int i = 0; i < 3; i++) {
        if (part <= 0x0CCCCCCC)
            part = (int32_t)((uint32_t)part * 10);
        else
            whole /= 10;
    }
    uint32_t half = (uint32_t)whole >> 1;
    if ((int64_t)part + half > 0x7FFFFFFF) {
        part = (int32_t)((uint32_t)part >> 1);
        whole = (int32_t)((uint32_t)whole >> 1);
        half = (uint32_t)whole >> 1;
    }
    if (whole == 0) return 0;
    return (uint16_t)(((uint32_t)part + half) / (uint32_t)whole);
}

// The quotient bit by bit, as by long division on paper.
uint64_t long_divide(uint64_t value, uint32_t divisor, uint32_t *rest) {
    uint64_t quotient = 0;
    uint32_t remainder = 0;
    for (int bit = 63; bit >= 0; bit--) {
        remainder = remainder << 1 | (uint32_t)(value >> bit & 1);
        quotient <<= 1;
        if (remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1;
        }
    }
    *rest = remainder;
    return quotient;
}

// A 64-bit machine divides by one instruction. A 32-bit one would call the
// compiler's library routines for it (some 1.6 KB in the stub).
uint64_t divide(uint64_t value, uint32_t divisor, uint32_t *rest) {
    if (sizeof(void *) == 4) return long_divide(value, divisor, rest);
    *rest = (uint32_t)(value % divisor);
    return value / divisor;
}
