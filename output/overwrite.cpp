// Whether an existing file may be replaced: the n, f, u, c and y rules and
// the "Overwrite? " question.
#include "archive/archive.h"
#include "base/console.h"
#include "base/host.h"
#include "base/print.h"
#include "base/run_state.h"
#include "output/output.h"

// Nothing is there when a folder on the way is missing or is no folder.
int file_exists(const char *path) {
    place.existing = {};
    if (open_folders(path, 0, false) == 0) host_look_up(output_sink.folder, place.name, &place.existing);
    return place.existing.kind != HOST_NOTHING;
}

// Where the rules keep what stands there (or find nothing to freshen), the
// reason is printed and 1 returned; -1 is the user's No.
int check_overwrite(const char *path) {
    const char *reason;
    if (!file_exists(path)) {
        if (!switch_on('F')) {
            // The look-up's walk already holds a file's folder when it found
            // every folder on the way; a directory entry opens its own name too.
            if (output_sink.folder < 0 || header.entry_type == 3) open_folders(path, header.entry_type, true);
            return 0;
        }
        reason = "%-12s does not exist, ";
    } else if (switch_on('N')) {
        reason = "%-12s exists, ";
    } else {
        // Only a regular file has a stamp here: a folder or a link is never opened.
        bool newer = header.date_time > place.existing.stamp;
        reason = newer ? "%-12s exists, " : "%-12s is same or newer, ";
        if (switch_on('C') || !(switch_on('F') || switch_on('U')) || newer) {
            if (switch_on('Y')) return 0;
            out_printf(reason, path);
            out_string("Overwrite? ");
            return ask_yes_no_quit() ? 0 : -1;
        }
    }
    out_printf(reason, path);
    return 1;
}
