// The top floor: the command line, the run driver and the archive walk.
#ifndef ZUPSFX_DRIVER_DRIVER_H
#define ZUPSFX_DRIVER_DRIVER_H

#include <stdint.h>

#include "base/run_state.h"

// Command line.
void reset_command_line();  // the argument state: cleared where runs repeat; the empty texts always
void find_own_path(const char *argv0, const char *forced);
void parse_command_line(int argc, char **argv);
void choose_command();
void build_file_spec_list();
void print_help();

// The names after "--": in an archive that holds a command they are its
// arguments, and the patterns are the first `specs_before` of the list.
struct CommandArguments {
    const char **first;
    int count;
    int specs_before;
};
extern CommandArguments command_arguments;

// Installers.
void prepare_installer(char command);
void show_run_command();
void run_installer(bool asks_always);
void remove_temp_folder();

// Run driver.
int zupsfx_main(int argc, char **argv, const char *own_path_override);
void print_banner();

// The archive walk.
void run_archive(char command);

#endif
