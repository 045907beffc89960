// File output: extracting and testing entries, overwrite rules, directory
// creation, time stamps and attributes.
#ifndef ZUPSFX_OUTPUT_OUTPUT_H
#define ZUPSFX_OUTPUT_OUTPUT_H

#include <stdint.h>

int extract_entry();
int check_overwrite(const char *path);
int file_exists(const char *path);
uint32_t existing_file_stamp(const char *path);
int make_directories(const char *path, unsigned entry_type);
int next_separator(const char *path, int position, unsigned entry_type);
int set_file_stamp(const char *path, uint32_t stamp);
int set_file_attributes(const char *path, unsigned attributes);
int test_entry();
int refuse_encrypted();
void skip_entry();

// Unix facts and links.
void apply_unix_facts(int handle);
void defer_folder_facts(const char *path);
void apply_deferred_folder_facts();
bool is_link_entry();
bool leads_through_link(const char *path);
void forget_deferred_folder_facts();   // at the start of a run: one that ended early leaves some

#endif
