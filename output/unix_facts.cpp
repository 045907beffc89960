// Unix facts of extracted entries: permission bits and UTC times, through
// the entry's own handle; folders get theirs after everything inside them.
#include "archive/archive.h"
#include "base/host.h"
#include "base/run_state.h"
#include "base/text.h"
#include "output/output.h"

// Folders whose facts wait for the end of the walk: their paths one after
// another in one pool.
enum { FOLDER_MAX = 2048, FOLDER_PATHS_SIZE = 65536 };
struct FolderFacts {
    FileFacts facts;
    int path_at;
};
static FolderFacts folders[FOLDER_MAX];
static char folder_paths[FOLDER_PATHS_SIZE];
static int folder_count, paths_used;

static void apply_facts(int handle, const FileFacts &facts) {
    host_set_mode(handle, facts.mode);
    host_set_utc_time(handle, facts.seconds, facts.nanoseconds);
}

void apply_unix_facts(int handle) { apply_facts(handle, unix_facts.facts); }

// The folder is reached by the same walk as the entries, so no link below
// the target folder leads there, also none made after the folder itself.
static void apply_folder_facts(const char *path, const FileFacts &facts) {
    if (open_folders(path, 3, false) == 0) apply_facts(output_sink.folder, facts);
    close_output_folder();
}

// Files written into a folder later would change its time, and a folder
// without write permission would refuse them: its facts are kept for the
// end. When the pool is full they are applied at once.
void defer_folder_facts(const char *path) {
    int length = text_length(path) + 1;
    if (folder_count == FOLDER_MAX || paths_used + length > FOLDER_PATHS_SIZE) {
        apply_folder_facts(path, unix_facts.facts);
        return;
    }
    append_text(folder_paths, paths_used, FOLDER_PATHS_SIZE, path);
    folders[folder_count++] = {unix_facts.facts, paths_used};
    paths_used += length;
}

void forget_deferred_folder_facts() { folder_count = paths_used = 0; }

// Inner folders first: an outer folder's bits may shut the way to them.
void apply_deferred_folder_facts() {
    while (folder_count > 0) {
        const FolderFacts &folder = folders[--folder_count];
        apply_folder_facts(folder_paths + folder.path_at, folder.facts);
    }
    forget_deferred_folder_facts();
}
