// The run-wide records every floor reads (settings, pattern list, output
// sink, counters), and the run's fatal exit and break handling.
#ifndef ZUPSFX_BASE_RUN_STATE_H
#define ZUPSFX_BASE_RUN_STATE_H

#include <stdint.h>

#include "base/per_thread.h"

enum { FILE_SPEC_MAX = 64, OWN_PATH_SIZE = 512 };

struct RunSettings {
    char switch_flags[26];      // indexed by letter - 'A'; only "ELTVXACFGINPQSUYZ" are set
    char command;               // 'E', 'L' or 'T'
    bool verbose;
    bool explicit_command;
    bool with_paths;
    char *target_dir;           // the argument itself; "" when none
    bool fresh_target;          // target_dir was made for this run: its folders need no question
    char *password;             // rest of the argument after g; "" when none
    char own_path[OWN_PATH_SIZE];
    char *own_name;
};

struct FileSpecList {
    const char *patterns[FILE_SPEC_MAX];
    int16_t count;
};

// Where expanded bytes go: the open output file (-1 for none), the open
// folder that holds the entry's output (-1 for none), and the name in that
// folder of the unfinished output file ("" when none); the exit clean-up
// deletes it.
struct OutputSink {
    int stream;
    int folder;
    char path[OWN_PATH_SIZE];
};

extern PER_THREAD RunSettings settings;
extern PER_THREAD OutputSink output_sink;
extern PER_THREAD FileSpecList file_specs;
extern PER_THREAD uint64_t error_count;
extern PER_THREAD uint64_t file_count;  // entries processed

// No output file, no unfinished path, no errors, no entries: the state at
// the start of a run (where an exit hook is built in, zup and the tests, one
// process runs many).
void reset_run_state();

// Switch letter test: switch_on('Y').
inline bool switch_on(char letter) { return settings.switch_flags[letter - 'A']; }

// Prints the text on a line of its own and ends the run with exit code 1.
[[noreturn]] void stop_with_error(const char *text);
void poll_break();     // asks the console first, then acts on a pending break
void act_on_break();   // ends the run when a break is pending
void pause_seconds(int seconds);

#endif
