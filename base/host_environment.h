// A variable's value in an environment laid out as the kernel passes it
// (null-terminated "NAME=value" texts), for the hosts that hold one.
#ifndef ZUPSFX_BASE_HOST_ENVIRONMENT_H
#define ZUPSFX_BASE_HOST_ENVIRONMENT_H

// Null when the variable is not set.
static inline const char *environment_value(char *const *environment, const char *name) {
    for (char *const *entry = environment; *entry; entry++) {
        const char *a = *entry, *b = name;
        while (*b && *a == *b) a++, b++;
        if (!*b && *a == '=') return a + 1;
    }
    return nullptr;
}

#endif
