// Windows' own file name rules, component by component.
#include "base/windows_names.h"

#include "base/text.h"

// The component's part before its first dot, blanks at its end dropped
// (Windows reads "CON .txt" as the device), is a device name.
static bool is_device(const char *p, int length) {
    int base = 0;
    while (base < length && p[base] != '.') base++;
    while (base > 0 && p[base - 1] == ' ') base--;
    static const char devices[6][4] = {"CON", "PRN", "AUX", "NUL", "COM", "LPT"};
    for (int d = 0; d < 6; d++) {
        const char *name = devices[d];
        int i = 0;
        while (i < 3 && upper_case(p[i]) == name[i]) i++;
        if (i < 3) continue;
        if (base == 3 && d < 4) return true;
        if (base == 4 && d >= 4 && p[3] >= '1' && p[3] <= '9') return true;
    }
    return false;
}

int windows_refuses_name(const char *name) {
    for (const char *p = name; *p;) {
        int length = 0;
        for (; p[length] && !is_separator(p[length]); length++)
            for (const char *r = "<>:\"|?*"; *r; r++)
                if (p[length] == *r) return 1;
        if (length > 0 && (p[length - 1] == '.' || p[length - 1] == ' ')) return 1;
        if (length >= 3 && is_device(p, length)) return 1;
        p += length;
        if (*p) p++;
    }
    return 0;
}
