// Walking the output path: each folder on it is opened inside the one
// before, so that nothing below the target folder is reached through a
// link; missing folders are made after one question per path unless y is
// given.
#include "archive/archive.h"
#include "base/console.h"
#include "base/host.h"
#include "base/print.h"
#include "base/run_state.h"
#include "base/text.h"
#include "output/output.h"

OutputPlace place;
static char component[NAME_SIZE];


// '/' separates too: the target directory may be written the host's way.
int next_separator(const char *path, int position, unsigned entry_type) {
    if (!path[position]) return -1;
    for (; path[position]; position++)
        if (is_separator(path[position])) return position;
    return entry_type == 3 ? position : -1;
}

void close_output_folder() {
    if (output_sink.folder >= 0) host_close(output_sink.folder);
    output_sink.folder = -1;
}

// The folder `component` in `folder`: a link is followed only where the
// user typed the name (the target folder). With `create` a missing one is
// made, after the question unless it was answered for this path, and
// "Can't make directory %s" tells when something else stands there or it
// cannot be made. Returns its handle or -1.
static int open_folder(int folder, bool follow_link, bool create, bool &answer, const char *path) {
    int next = host_open_folder(folder, component, follow_link);
    if (next >= 0 || !create) return next;
    HostFileInfo there;
    host_look_up(folder, component, &there);
    if (there.kind == HOST_NOTHING && !answer) {
        out_printf("%s, Create this directory? ", path);
        answer = ask_yes_no_quit();
        if (!answer) return -1;
    }
    if (there.kind == HOST_NOTHING && host_make_folder(folder, component) == 0) {
        next = host_open_folder(folder, component, follow_link);
        if (next >= 0) return next;
    }
    out_printf("Can't make directory %s\n", path);
    return -1;
}

// The walk starts in the root folder for an absolute target folder,
// otherwise in the current one; a drive prefix is a part of the first name
// on this host, and "." and ".." are opened like any folder of the target.
int open_folders(const char *path, unsigned entry_type, bool create) {
    close_output_folder();
    int target_length = text_length(settings.target_dir);
    int position = 0;
    while (is_separator(path[position])) position++;
    int folder = host_open_folder(HOST_CWD, position ? "/" : ".", true);
    bool answer = switch_on('Y') || settings.fresh_target;
    for (int separator; folder >= 0 && (separator = next_separator(path, position, entry_type)) >= 0;
         position = separator + 1) {
        if (separator > position) {
            append_text(component, 0, separator - position + 1, path + position);
            int next = open_folder(folder, separator <= target_length, create, answer, path);
            host_close(folder);
            folder = next;
        }
        if (!path[separator]) break;
    }
    output_sink.folder = folder;
    place.name = path + position;
    return folder < 0;
}
