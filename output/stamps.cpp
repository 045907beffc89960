// Time stamps and attributes of extracted files.
#include "base/host.h"
#include "output/output.h"

int set_file_stamp(const char *path, uint32_t stamp) {
    int handle = host_open_update(path);
    if (handle < 0) return -1;
    int result = host_set_stamp(handle, stamp);
    host_close(handle);
    return result;
}

int set_file_attributes(const char *path, unsigned attributes) {
    return host_set_attributes(path, attributes & 0x27);
}
