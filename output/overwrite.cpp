// Whether an existing file may be replaced: the n, f, u, c and y rules and
// the "Overwrite? " question.
#include "archive/archive.h"
#include "base/console.h"
#include "base/host.h"
#include "base/print.h"
#include "base/run_state.h"
#include "output/output.h"

int file_exists(const char *path) { return host_exists(path); }

uint32_t existing_file_stamp(const char *path) {
    int handle = host_open_read(path);
    if (handle < 0) return 0;
    uint32_t stamp = 0;
    if (host_get_stamp(handle, &stamp) != 0) stamp = 0;
    host_close(handle);
    return stamp;
}

int check_overwrite(const char *path) {
    if (!file_exists(path)) {
        if (switch_on('F')) {
            out_printf("%-12s does not exist, ", path);
            return 1;
        }
        make_directories(path, header.entry_type);
        return 0;
    }
    if (switch_on('N')) {
        out_printf("%-12s exists, ", path);
        return 1;
    }
    bool newer = header.date_time > existing_file_stamp(path);
    const char *state = newer ? "%-12s exists, " : "%-12s is same or newer, ";
    if (!switch_on('C') && (switch_on('F') || switch_on('U')) && !newer) {
        out_printf(state, path);
        return 1;
    }
    if (switch_on('Y')) return 0;
    out_printf(state, path);
    out_string("Overwrite? ");
    return ask_yes_no_quit() ? 0 : -1;
}
