// Symbolic links: made as links, and never passed through below the target
// folder, also when this archive has just made them.
#include "archive/archive.h"
#include "base/host.h"
#include "base/run_state.h"
#include "base/text.h"
#include "output/output.h"

bool is_link_entry() {
    return unix_facts.present && (unix_facts.facts.mode & 0170000) == 0120000 && unix_facts.link_target[0];
}

// Whether a folder of the path, below the target folder as typed, is a
// symbolic link.
bool leads_through_link(const char *path) {
    static char prefix[NAME_SIZE];
    int separator = text_length(settings.target_dir);
    for (; path[separator]; separator++) {
        if (path[separator] != '\\' && path[separator] != '/') continue;
        append_text(prefix, 0, separator + 1, path);
        if (host_is_link(prefix)) return true;
    }
    return false;
}
