// Console queries: reading an answer line and the Yes/No/Quit question.
#include "base/console.h"
#include "base/host.h"
#include "base/print.h"
#include "base/run_state.h"
#include "base/text.h"

// Returns the number of characters stored, or -1 when the input has ended
// before any character of the line.
int read_console_line(char *buffer, int size) {
    unsigned info = host_stdin_info();
    if ((info & 0xA0) == 0xA0) stop_with_error("Can't accept input in RAW mode.  Try /y switch.");
    int stored = 0;
    for (;;) {
        char c;
        long n = host_read_stdin(&c, 1);
        act_on_break();
        if (n <= 0) {
            if (stored == 0) stored = -1;
            break;
        }
        if (c == '\n') break;
        if (stored < size - 1) buffer[stored++] = c;
    }
    buffer[stored < 0 ? 0 : stored] = 0;
    return stored;
}

static bool abbreviates(const char *answer, const char *word) {
    while (*answer && *answer == *word) answer++, word++;
    return *answer == 0;
}

// An answer that meets the end of standard input is No.
int ask_yes_no_quit() {
    char answer[40];
    for (;;) {
        bool ended = read_console_line(answer, sizeof answer) < 0;
        char *rest = answer;
        while (*rest == ' ') rest++;
        if (*rest) {
            to_upper_in_place(rest);
            // The words in the order of their results: No 0, Yes 1, Quit (ends the run).
            static const char words[3][5] = {"NO", "YES", "QUIT"};
            for (int choice = 0; choice < 3; choice++) {
                if (!abbreviates(rest, words[choice])) continue;
                if (choice == 2) host_exit(1);
                return choice;
            }
        } else if (ended) {
            out_string("\n");
            return 0;
        }
        out_string("Yes, No, or Quit? ");
    }
}
