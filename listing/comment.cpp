// Comment display: control characters other than tab, line feed and
// carriage return are shown as '?'.
#include "driver/format.h"
#include "listing/listing.h"

void show_comment(const char *text) {
    char chunk[256];
    int n = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        unsigned char c = *p;
        chunk[n++] = c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D ? '?' : (char)c;
        if (n == sizeof chunk) {
            out_text(chunk, n);
            n = 0;
        }
    }
    out_text(chunk, n);
    out_flush();
}
