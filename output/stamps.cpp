// Time stamps and attributes of extracted files, through their own handles.
#include "archive/archive.h"
#include "base/host.h"
#include "output/output.h"

// Unix facts, where present, win over the DOS stamp and attributes.
void set_file_facts(int handle) {
    if (unix_facts.present) {
        apply_unix_facts(handle);
        return;
    }
    host_set_stamp(handle, header.date_time);
    if (header.host_system == 0) host_set_attributes(handle, header.attributes & 0x27);
}
