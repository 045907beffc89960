// host_alloc of the hosts without a C library (static Linux, Windows): the
// name patterns' copies, a path's room for each of at most FILE_SPEC_MAX
// names, so a fixed pool holds them all.
#include "base/host.h"
#include "base/run_state.h"

void *host_alloc(unsigned size) {
    static char pool[FILE_SPEC_MAX * OWN_PATH_SIZE];
    static unsigned used;
    if (size > sizeof pool - used) return nullptr;
    used += size;
    return pool + used - size;
}
