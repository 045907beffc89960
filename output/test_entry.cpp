// Testing one entry, and the refusal and skip shared with extraction.
#include "archive/archive.h"
#include "base/print.h"
#include "base/run_state.h"
#include "expand/expand.h"
#include "output/output.h"

// Refuses, passes over or tests an entry: refuse_encrypted skips a garbled entry itself when
// switch G is off, so its caller must not skip it again, while test_entry lets a hook that is set
// take the entry first.
void skip_entry() {
    out_printf("Skipped %S\n", header.stored_name);
    skip_entry_data();
}

int refuse_encrypted() {
    if (!header.garbled || switch_on('G')) return 0;
    out_string("File is encrypted, ");
    skip_entry();
    return -1;
}

#ifdef ZUPSFX_THREADS
PER_THREAD int (*entry_test_hook)();
#endif

void test_accepted_entry() {
    out_printf("Testing %S\n", header.stored_name);
    expand_entry();
}

int test_entry() {
#ifdef ZUPSFX_THREADS
    if (entry_test_hook && entry_test_hook()) return 1;
#endif
    test_accepted_entry();
    return 1;
}
