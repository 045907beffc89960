// The run from start-up to exit: the banner, the fatal exit, breaks, the
// exit clean-up and the final error report.
#include "archive/archive.h"
#include "base/host.h"
#include "base/print.h"
#include "driver/driver.h"
#include "output/output.h"

// Lets a tool check that it holds this program's image.
extern "C" {
__attribute__((used)) extern const char program_marker[] = "deziZOzuZ?";
}

// Out of line: a bad switch shows it too, from the command line.
__attribute__((noinline)) void print_banner() {
    out_printf("ZUPSFX 2.39d - ZUP Archive Self-Extractor. %s -? for help.\n"
               "Free software of the ZUPSFX project; see its README for terms.\n"
               "\n",
               settings.own_name);
}

// The unfinished output file and an installer's temporary folder go and
// the sink is left empty; standard output comes back (q and y sent it to
// the null device), for whatever runs after in the same process.
static void exit_cleanup() {
    if (output_sink.stream >= 0) host_close(output_sink.stream);
    if (output_sink.path[0]) host_remove(output_sink.folder, output_sink.path);
    close_output_folder();
    output_sink.stream = -1;
    output_sink.path[0] = 0;
    remove_temp_folder();
    if (switch_on('Q')) host_stdout_restore();
}

int zupsfx_main(int argc, char **argv, const char *own_path_override) {
    crc_table_init();
    reset_run_state();
    reset_command_line();
    find_own_path(argc > 0 ? argv[0] : nullptr, own_path_override);
    host_at_exit(exit_cleanup);
    host_install_break();
    parse_command_line(argc, argv);
    choose_command();
    if (switch_on('Q')) host_stdout_to_null();
    print_banner();
    build_file_spec_list();
    run_archive(settings.command);
    run_installer(own_path_override != nullptr);
    // The same line end before and after as the other errors.
    if (error_count != 0) out_printf("\nFound %5u error(s)!\n", error_count);
    host_exit(error_count != 0);
}
