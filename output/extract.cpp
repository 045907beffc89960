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

static bool is_separator(char c) { return c == '\\' || c == '/'; }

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

// Returns false when target and name do not fit the path buffer; the path
// then holds their first 511 characters.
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

int extract_entry() {
    if (refuse_encrypted()) return 0;
    const char *name = settings.with_paths ? header.stored_name : header.base_name;
    bool directory = header.entry_type == 3;
    if (unsafe_name(name, directory)) return refuse_entry("Bad path name, ", "");
    if (!form_output_path(name)) return refuse_entry("Can't open %s\n", output_path);
    if (leads_through_link(output_path)) return refuse_entry("Can't make directory %s\n", output_path);
    if (check_overwrite(output_path)) {
        skip_entry();
        return 0;
    }
    // A link's data is its target as text: checked, never written.
    if (is_link_entry()) {
        if (host_make_link(output_path, unix_facts.link_target) != 0)
            return refuse_entry("Can't open %s\n", output_path);
    } else if (!directory) {
        output_sink.stream = host_create(output_path);
        if (output_sink.stream < 0) return refuse_entry("Can't open %s\n", output_path);
        host_reserve(output_sink.stream, header.original_size);
    }
    // From here a break or a fatal error removes the unfinished output.
    append_text(output_sink.path, 0, sizeof output_sink.path, output_path);
    out_printf("Extracting %-12S to %S%s%s", header.stored_name, output_path,
               header.host_system != 0 && header.entry_type == 0 ? ", Binary file from another OS!\n" : "\n",
               header.pack_method == 0 ? "Unstoring     " : "Uncompressing ");
    expand_entry();
    if (unix_facts.present) {
        if (output_sink.stream >= 0) apply_unix_facts(output_sink.stream);
        if (directory) defer_folder_facts(output_path);
    }
    if (output_sink.stream >= 0) host_close(output_sink.stream);
    output_sink.stream = -1;
    // Unix facts, where present, win over the DOS stamp and attributes.
    if (!unix_facts.present) {
        set_file_stamp(output_path, header.date_time);
        if (header.host_system == 0) set_file_attributes(output_path, header.attributes);
    }
    output_sink.path[0] = 0;
    return 1;
}
