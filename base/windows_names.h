// Windows' own file name rules, on top of the engine's unsafe-name rules.
// Plain code, so that the tests check it on any host.
#ifndef ZUPSFX_BASE_WINDOWS_NAMES_H
#define ZUPSFX_BASE_WINDOWS_NAMES_H

// 1 when a relative name ('\' or '/' between components) cannot be created
// as it reads on Windows: a component that is a device name (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, with any extension), that ends in a dot or a blank,
// or that holds a reserved character (< > : " | ? *; a ':' would open an
// alternate stream).
int windows_refuses_name(const char *name);

#endif
