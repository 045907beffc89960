// Console queries: an answer line, and the Yes/No/Quit question.
#ifndef ZUPSFX_BASE_CONSOLE_H
#define ZUPSFX_BASE_CONSOLE_H

// The number of characters stored, or -1 when the input ended before any
// character of the line.
int read_console_line(char *buffer, int size);
// 1 Yes, 0 No; Quit ends the run (exit code 1). An answer that meets the end
// of standard input is No.
int ask_yes_no_quit();

#endif
