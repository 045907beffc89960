// A small formatter for the engine's messages, written straight to standard
// output: %s, %c, %d, %u, %X, %% with '-' and '0' flags, a width and an
// optional 'l' (all numbers are taken as 32-bit).
#ifndef ZUPSFX_DRIVER_FORMAT_H
#define ZUPSFX_DRIVER_FORMAT_H

#include <stdarg.h>

void out_vprintf(const char *format, va_list args);
void out_printf(const char *format, ...);
void out_string(const char *text);  // a text without conversions, flushed like out_printf
void out_text(const char *text, long length);
void out_flush();

#endif
