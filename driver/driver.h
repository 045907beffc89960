// Program driver: run-wide settings, the run's fatal exit, breaks, the
// console questions and the archive walk.
#ifndef ZUPSFX_DRIVER_DRIVER_H
#define ZUPSFX_DRIVER_DRIVER_H

#include <stdint.h>

enum { FILE_SPEC_MAX = 64, OWN_PATH_SIZE = 512 };

struct RunSettings {
    char switch_flags[26];      // indexed by letter - 'A'; only "ELTVXACFGINPQSUYZ" are set
    char command;               // 'E', 'L' or 'T'
    bool verbose;
    bool explicit_command;
    bool with_paths;
    char *target_dir;           // the argument itself; "" when none
    char *password;             // rest of the argument after g; "" when none
    char own_path[OWN_PATH_SIZE];
    char *own_name;
};

struct FileSpecList {
    char *patterns[FILE_SPEC_MAX];
    int16_t count;
};

// Where expanded bytes go: the open output file (-1 for none) and the path of
// the unfinished output file ("" when none); the exit clean-up deletes it.
struct OutputSink {
    int stream;
    char path[OWN_PATH_SIZE];
};

// Where an exit hook is built in (zup, tests, fuzzing), host_exit may return
// to a harness and another run follows in the same process: the run-wide
// state is reset at the start of each run. The stub runs once a process,
// its state zero as loaded, and leaves the resets out.
#ifdef ZUPSFX_EXIT_HOOK
constexpr bool RUNS_REPEATEDLY = true;
#else
constexpr bool RUNS_REPEATEDLY = false;
#endif

extern RunSettings settings;
extern OutputSink output_sink;
extern FileSpecList file_specs;
extern int16_t error_count;

// Switch letter test: switch_on('Y').
inline bool switch_on(char letter) { return settings.switch_flags[letter - 'A']; }
void to_upper_in_place(char *text);
int text_length(const char *text);
// Copies `from` to `to` + at, cut so that the whole text keeps below `size`
// characters, and ends it; returns the new length.
int append_text(char *to, int at, int size, const char *from);

// Command line.
void reset_command_line();  // the argument state: cleared where runs repeat; the empty texts always
void find_own_path(const char *argv0, const char *forced);
void parse_command_line(int argc, char **argv);
void choose_command();
void build_file_spec_list();
void print_help();

// Run driver.
int zupsfx_main(int argc, char **argv, const char *own_path_override);
void print_banner();
[[noreturn]] void stop_with_error(const char *text);
void poll_break();
void act_on_break();   // ends the run when a break is pending
void pause_seconds(int seconds);

// Console queries.
int read_console_line(char *buffer, int size);
int ask_yes_no_quit();

// The archive walk.
extern int16_t file_count;
void run_archive(char command);

#endif
