// Unix facts of extracted entries: permission bits and UTC times, through
// the entry's own handle; folders get theirs after everything inside them.
#include "archive/archive.h"
#include "base/host.h"
#include "base/text.h"
#include "output/output.h"

// Folders whose facts wait for the end of the walk: their paths one after
// another in one pool.
enum { FOLDER_MAX = 2048, FOLDER_PATHS_SIZE = 65536 };
struct FolderFacts {
    uint32_t mode;
    int64_t seconds;
    uint32_t nanoseconds;
    int path_at;
};
static FolderFacts folders[FOLDER_MAX];
static char folder_paths[FOLDER_PATHS_SIZE];
static int folder_count, paths_used;

void apply_unix_facts(int handle) {
    host_set_mode(handle, unix_facts.mode);
    host_set_utc_time(handle, unix_facts.seconds, unix_facts.nanoseconds);
}

static void apply_folder_facts(const char *path, const FolderFacts &facts) {
    int handle = host_open_folder(path);
    if (handle < 0) return;
    host_set_mode(handle, facts.mode);
    host_set_utc_time(handle, facts.seconds, facts.nanoseconds);
    host_close(handle);
}

// Files written into a folder later would change its time, and a folder
// without write permission would refuse them: its facts are kept for the
// end. When the pool is full they are applied at once.
void defer_folder_facts(const char *path) {
    FolderFacts facts = {unix_facts.mode, unix_facts.seconds, unix_facts.nanoseconds, paths_used};
    int length = text_length(path) + 1;
    if (folder_count == FOLDER_MAX || paths_used + length > FOLDER_PATHS_SIZE) {
        apply_folder_facts(path, facts);
        return;
    }
    append_text(folder_paths, paths_used, FOLDER_PATHS_SIZE, path);
    paths_used += length;
    folders[folder_count++] = facts;
}

// Inner folders first: an outer folder's bits may shut the way to them.
void apply_deferred_folder_facts() {
    while (folder_count > 0) {
        const FolderFacts &facts = folders[--folder_count];
        apply_folder_facts(folder_paths + facts.path_at, facts);
    }
    paths_used = 0;
}
