// Extracting one entry: the output path, the overwrite rules, the output
// file, the expansion, then the stamp and the attributes.
#include "archive/archive.h"
#include "base/host.h"
#include "base/print.h"
#include "base/run_state.h"
#include "base/text.h"
#include "expand/expand.h"
#include "output/output.h"

static char output_path[NAME_SIZE];
static bool replacing;  // the entry's file replaces what stands at its path once it is complete


// A name that could leave the target directory (absolute, with a drive, or
// with a ".." component), that holds a control character, or that names no
// file: empty, or ending in a separator when the entry is not a directory.
static bool unsafe_name(const char *name, bool directory) {
    if (!name[0] || is_separator(name[0]) || ((unsigned)((name[0] | 0x20) - 'a') < 26 && name[1] == ':'))
        return true;
    // Component by component: p is at the start of one.
    for (const char *p = name;; p++) {
        if (p[0] == '.' && p[1] == '.' && (!p[2] || is_separator(p[2]))) return true;
        for (; *p && !is_separator(*p); p++)
            if ((unsigned char)*p < 0x20) return true;
        if (!*p) return false;
        if (!p[1]) return !directory;
    }
}

// Returns false when target and name do not fit the path buffer.
static bool form_output_path(const char *name) {
    int n = append_text(output_path, 0, NAME_SIZE, settings.target_dir);
    return name[append_text(output_path, n, NAME_SIZE, name) - n] == 0;
}

static int refuse_entry(const char *reason, const char *path) {
    out_printf(reason, path);
    skip_entry();
    error_count++;
    return 0;
}

// The archive itself, under this name or another: writing there would cut
// the file being read.
static bool is_archive(const HostFileInfo &file) {
    HostFileInfo own;
    host_look_up(archive.handle, "", &own);
    return own.device == file.device && own.inode == file.inode;
}

static bool is_link_entry() {
    return unix_facts.present && (unix_facts.facts.mode & 0170000) == 0120000 && unix_facts.link_target[0];
}

// The entry's file, or its link (whose data, the target as text, is checked
// and never written), under `name`: 0, HOST_EXISTS or -1.
static int create_output(int folder, const char *name) {
    if (is_link_entry()) return host_make_link(folder, name, unix_facts.link_target);
    int stream = host_create_new(folder, name);
    if (stream < 0) return stream;
    output_sink.stream = stream;
    return 0;
}

// Where nothing stands, the file is made under its own name. A file or a
// link that the rules let it replace is replaced only when the entry ended
// well: till then it is written under a temporary name beside it. A folder,
// a FIFO or device, a read-only file and the archive are never written.
static int open_output() {
    const HostFileInfo &old = place.existing;
    int folder = output_sink.folder;
    if (folder < 0 || old.kind == HOST_FOLDER || old.kind == HOST_OTHER ||
        (old.kind == HOST_FILE && (old.read_only || is_archive(old))))
        return -1;
    replacing = old.kind != HOST_NOTHING;
    char *name = output_sink.path;
    int made = HOST_EXISTS;
    if (!replacing) {
        append_text(name, 0, NAME_SIZE, place.name);
        made = create_output(folder, name);
    } else {
        // The two digits count up past a temporary name that another run
        // left or uses.
        for (int n = 0; made == HOST_EXISTS && n < 100; n++) {
            append_text(name, 0, NAME_SIZE, ".zupsfx-00.tmp");
            name[8] = (char)('0' + n / 10);
            name[9] = (char)('0' + n % 10);
            made = create_output(folder, name);
        }
    }
    if (made < 0) {
        name[0] = 0;
        return -1;
    }
    // Room ahead for the whole file: a stored entry's bytes, or the size
    // it expands to. A file that is kept holds exactly that much (a run
    // that stops in the middle of an entry removes its file).
    if (output_sink.stream >= 0)
        host_reserve(output_sink.stream, header.pack_method == 0 ? header.compressed_size : header.original_size);
    return 0;
}

// A damaged new file is kept like a good one (the verdict tells); a damaged
// replacement is dropped, so the old file stays.
static int finish_output(bool good) {
    int folder = output_sink.folder;
    if (output_sink.stream >= 0) {
        if (good || !replacing) set_file_facts(output_sink.stream);
        host_close(output_sink.stream);
        output_sink.stream = -1;
    }
    bool failed = replacing && good && host_rename(folder, output_sink.path, place.name) != 0;
    if (replacing && (!good || failed)) host_remove(folder, output_sink.path);
    output_sink.path[0] = 0;
    if (failed) return refuse_entry("Can't open %s\n", output_path);
    return 1;
}

// A directory entry's own facts wait for the end of the run; without them
// a folder is not stamped and never made read-only.
static int write_entry() {
    const char *name = settings.with_paths ? header.stored_name : header.base_name;
    bool directory = header.entry_type == 3;
    // A name cut to fit its buffer could meet another entry's file.
    if (unsafe_name(name, directory) || host_refuses_name(name) || header.name_cut || !form_output_path(name))
        return refuse_entry("Bad path name, ", "");
    if (is_link_entry() && !host_makes_links()) {
        out_string("No links on this system, ");
        skip_entry();
        return 0;
    }
    if (check_overwrite(output_path)) {
        skip_entry();
        return 0;
    }
    // A directory entry needs a folder where a file, a link or a FIFO stands.
    int there = place.existing.kind;
    if (directory && there != HOST_NOTHING && there != HOST_FOLDER)
        return refuse_entry("Can't make directory %s\n", output_path);
    // A directory entry whose folders could not be made or opened (the walk
    // said why, or the answer was No) is not extracted.
    if (directory && output_sink.folder < 0) return refuse_entry("", "");
    if (!directory && open_output() != 0) return refuse_entry("Can't open %s\n", output_path);
    out_printf("Extracting %-12S to %S%s%s", header.stored_name, output_path,
               header.host_system != 0 && header.entry_type == 0 ? ", Binary file from another OS!\n" : "\n",
               header.pack_method == 0 ? "Unstoring     " : "Uncompressing ");
    bool good = expand_entry();
    if (!directory) return finish_output(good);
    if (unix_facts.present) defer_folder_facts(output_path);
    return 1;
}

int extract_entry() {
    int extracted = write_entry();
    close_output_folder();
    return extracted;
}
