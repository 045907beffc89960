// The engine's formatter: the few conversions its messages use, written to
// standard output through one buffer that is flushed after every call.
#include "driver/format.h"
#include "driver/host.h"

// Bytes wait here until out_flush; the first out_fill of them are pending.
static char out_buffer[1024];
static int out_fill;

void out_flush() {
    if (out_fill > 0)
        host_write_stdout(out_buffer, out_fill);
    out_fill = 0;
}

static void out_byte(char c) {
    // Emptying a full buffer before the store keeps the index in range, so a text longer than the
    // buffer goes out in pieces.
    if (out_fill == sizeof out_buffer)
        out_flush();
    out_buffer[out_fill++] = c;
}

void out_text(const char *text, long length) {
    while (length-- > 0)
        out_byte(*text++);
}

// The width is a minimum: a longer text is written whole. Filling on the right takes blanks
// whatever pad is, as zeros there would change a number.
static void out_padded(const char *text, int length, int width, bool left, char pad) {
    if (!left)
        for (int i = length; i < width; i++) out_byte(pad);
    out_text(text, length);
    if (left)
        for (int i = length; i < width; i++) out_byte(' ');
}

// Writes the digits backwards from end, without a terminator; the text starts at end - length. The
// do loop gives zero its one digit.
static int number_text(char *end, uint32_t value, unsigned base) {
    int length = 0;
    do {
        unsigned digit = value % base;
        *--end = (char)(digit < 10 ? '0' + digit : 'A' + digit - 10);
        value /= base;
        length++;
    } while (value);
    return length;
}

// Leaves its output in the buffer; out_printf does the flush.
void out_vprintf(const char *format, va_list args) {
    // Room for the longest number, a sign and ten decimal digits.
    char digits[12];
    for (const char *f = format; *f; f++) {
        if (*f != '%') {
            out_byte(*f);
            continue;
        }
        bool left = false;
        char pad = ' ';
        int width = 0;
        f++;
        // Flags come before the width, so in %05u the 0 sets the pad and 5 the width: 42 prints as
        // 00042.
        for (; *f == '-' || *f == '0'; f++)
            *f == '-' ? (void)(left = true) : (void)(pad = '0');
        for (; *f >= '0' && *f <= '9'; f++)
            width = width * 10 + (*f - '0');
        if (*f == 'l')
            f++;
        char *end = digits + sizeof digits;
        switch (*f) {
        case 's': {
            const char *s = va_arg(args, const char *);
            int length = 0;
            while (s[length]) length++;
            out_padded(s, length, width, left, ' ');
            break;
        }
        case 'c':
            digits[0] = (char)va_arg(args, int);
            out_padded(digits, 1, width, left, ' ');
            break;
        case 'd': {
            int32_t value = va_arg(args, int32_t);
            // Negating as unsigned also holds for the lowest value, -2147483648, whose magnitude
            // no int32_t can hold.
            uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
            int length = number_text(end, magnitude, 10);
            if (value < 0) {
                *(end - ++length) = '-';
            }
            out_padded(end - length, length, width, left, pad);
            break;
        }
        case 'u':
        case 'X': {
            int length = number_text(end, va_arg(args, uint32_t), *f == 'u' ? 10 : 16);
            out_padded(end - length, length, width, left, pad);
            break;
        }
        case '%':
            out_byte('%');
            break;
        default:
            // Drops the rest of the format. After a lone % at the end, going on would step past
            // the terminator.
            return;
        }
    }
}

void out_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    out_vprintf(format, args);
    va_end(args);
    out_flush();
}
