// The one pass over the archive: location, main header, comment, the
// question of a default run, the envelope check, then every entry.
#include "archive/archive.h"
#include "base/console.h"
#include "base/host.h"
#include "base/print.h"
#include "driver/driver.h"
#include "envelope/envelope.h"
#include "listing/listing.h"
#include "output/output.h"

static void show_archive_start() {
    out_string("Archive date      :");
    print_dos_stamp(header.date_time, false);
    out_string("\n");
    show_header_comment();
}

// Kept out of run_archive: inlined, its calls crowd the walk's registers
// and frame (some 100 bytes more on i386 and Windows).
__attribute__((noinline)) static void process_entry(char command) {
    bool selected = select_entry() != 0;
    if (!selected) {
        skip_entry_data();
    } else if (command == 'L') {
        list_entry();
        file_count++;
        skip_entry_data();
    } else if (!refuse_encrypted()) {
        // A garbled entry without the password is neither extracted nor tested.
        file_count += command == 'E' ? extract_entry() : test_entry();
    }
}

void run_archive(char command) {
    envelope_valid = false;
    forget_deferred_folder_facts();
    if (stream_open(settings.own_path) != 0) {
        out_printf("\nCan't open %s\n", settings.own_path);
        host_exit(1);
    }
    out_printf("Processing archive: %s\n", settings.own_path);
    locate_archive();
    if (!load_header(true)) stop_with_error("Bad archive header");
    show_archive_start();
    if (command != 'E') show_run_command();
    if (command == 'E' && !settings.explicit_command && !switch_on('Y')) {
        out_string("Continue extraction? ");
        if (!ask_yes_no_quit()) host_exit(1);
    }
    if (secured && !switch_on('S') && verify_envelope(envelope_position, signature_text) != 0) {
        pause_seconds(5);
        stop_with_error("\n*** Damaged ZUP-SECURED archive!");
    }
    prepare_installer(command);
    while (load_header(false)) {
        poll_break();
        process_entry(command);
    }
    apply_deferred_folder_facts();
    if (command == 'L' && file_count > 0)
        print_list_totals();
    else
        out_printf(" %5u file(s)\n", file_count);
    stream_close();
    if (envelope_valid) out_printf("\n*** Valid ZUP-SECURITY envelope signature:\n*** %S\n", signature_text);
}
