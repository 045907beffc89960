// Windows' own file name rules, component by component.
#include "base/windows_names.h"

#include "base/text.h"

// The component's part before its first dot, blanks at its end dropped
// (Windows reads "CON .txt" as the device), is a device name: one of the
// first four names alone, or one of the last two and a digit 1 to 9.
static bool is_device(const char *p, int length) {
    int base = 0;
    while (base < length && p[base] != '.') base++;
    while (base > 0 && p[base - 1] == ' ') base--;
    bool numbered = base == 4 && p[3] >= '1' && p[3] <= '9';
    if (base != 3 && !numbered) return false;
    static const char devices[] = "CONPRNAUXNULCOMLPT";
    for (int d = 0; d < 18; d += 3) {
        int i = 0;
        while (i < 3 && upper_case(p[i]) == devices[d + i]) i++;
        if (i == 3) return numbered == (d >= 12);
    }
    return false;
}

int windows_refuses_name(const char *name) {
    const char *component = name;
    for (const char *p = name;; p++) {
        if (*p && !is_separator(*p)) {
            for (const char *r = "<>:\"|?*"; *r; r++)
                if (*p == *r) return 1;
            continue;
        }
        int length = (int)(p - component);
        if (length > 0 && (p[-1] == '.' || p[-1] == ' ')) return 1;
        if (length >= 3 && is_device(component, length)) return 1;
        if (!*p) return 0;
        component = p + 1;
    }
}
