// The run-wide records, the fatal exit and the break handling.
#include "base/run_state.h"
#include "base/host.h"
#include "base/print.h"

// Holds one run's records and ends the process with code 1 on a fatal error or a pending break.
PER_THREAD RunSettings settings;
PER_THREAD FileSpecList file_specs;
PER_THREAD OutputSink output_sink;
PER_THREAD uint64_t error_count;
PER_THREAD uint64_t file_count;

// Leaves settings and file_specs as they are.
void reset_run_state() {
    output_sink.stream = output_sink.folder = -1;
    output_sink.path[0] = 0;
    error_count = 0;
    file_count = 0;
}

void stop_with_error(const char *text) {
    out_printf("\n%s\n", text);
    host_exit(1);
}

void act_on_break() {
    if (!host_break_pending()) return;
    host_ignore_break();
    out_string("\nBreak signaled!\n");
    host_exit(1);
}

void poll_break() {
    host_console_status();
    act_on_break();
}

void pause_seconds(int seconds) {
    host_sleep_seconds(seconds);
    // A break cuts the sleep short, so it is acted on at once.
    act_on_break();
}
