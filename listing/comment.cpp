// Comment display: control characters other than tab, line feed and
// carriage return are shown as '?', unless the a switch asks for the
// comment as it is.
#include "archive/archive.h"
#include "base/print.h"
#include "base/run_state.h"
#include "base/text.h"
#include "listing/listing.h"

void show_comment(const char *text) {
    out_shown(text, text_length(text), LINE_CONTROLS);
    out_flush();
}

void show_header_comment() {
    if (switch_on('A'))
        out_string(header.comment);
    else
        show_comment(header.comment);
}
