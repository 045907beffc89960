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

// Run driver.
int zupsfx_main(int argc, char **argv, const char *own_path_override);
void print_banner();

// The archive walk.
void run_archive(char command);

#endif
