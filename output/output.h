// File output: extracting and testing entries, overwrite rules, directory
// creation, time stamps and attributes.
#ifndef ZUPSFX_OUTPUT_OUTPUT_H
#define ZUPSFX_OUTPUT_OUTPUT_H

#include <stdint.h>

#include "base/host.h"

// The entry's place on disk: what stands at its output path (links not
// followed), and the path's last name, in the folder output_sink.folder.
struct OutputPlace {
    HostFileInfo existing;
    const char *name;
};
extern OutputPlace place;

// Extracting and testing an entry that refuse_encrypted let pass; 1 when it
// counts as extracted or tested.
int extract_entry();
int check_overwrite(const char *path);
int file_exists(const char *path);
// Opens the folders of the path into output_sink.folder, with `create`
// making the missing ones (for a directory entry the path's last name too);
// returns 0 when all are open, 1 when the walk stopped.
int open_folders(const char *path, unsigned entry_type, bool create);
void close_output_folder();
int next_separator(const char *path, int position, unsigned entry_type);
void set_file_facts(int handle);  // the entry's stamp and attributes, or its Unix facts
int test_entry();
void test_accepted_entry();  // the entry's lines and verdict, once it is not refused
#ifdef ZUPSFX_THREADS
// zup's build only: where set, test_entry asks it first; it returns 1 when
// it has tested the current entry (lines and verdict printed, the stream
// behind the entry's data), 0 to leave the entry to test_entry.
extern PER_THREAD int (*entry_test_hook)();
#endif
int refuse_encrypted();
void skip_entry();

// Unix facts and links.
void apply_unix_facts(int handle);
void defer_folder_facts(const char *path);
void apply_deferred_folder_facts();
void forget_deferred_folder_facts();   // at the start of a run: one that ended early leaves some

#endif
