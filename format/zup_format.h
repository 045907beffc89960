// The ZUP archive format's numbers, one definition for the reading engine
// and the producing side: the archive's place in a self-extracting file,
// header limits, the compressed format's window and codes, the envelope's
// layout. docs/FORMAT.md describes the bytes they belong to.
#ifndef ZUPSFX_FORMAT_ZUP_FORMAT_H
#define ZUPSFX_FORMAT_ZUP_FORMAT_H

enum {
    // The archive begins at an offset from SEARCH_START up to SEARCH_END - 1.
    SEARCH_START = 14000, SEARCH_END = 25000,
    // Headers: id, the most header data, the buffers for a name and a comment
    // (each with its terminating zero).
    HEADER_ID = 0xEA60, HEADER_DATA_MAX = 2600, NAME_SIZE = 512, COMMENT_SIZE = 2048,
    // The fixed fields' offsets in a header's data (little-endian), and the
    // least fixed size that holds them all.
    HEADER_FIXED_SIZE_AT = 0, HEADER_MAKER_VERSION_AT = 1, HEADER_NEEDED_VERSION_AT = 2,
    HEADER_HOST_SYSTEM_AT = 3, HEADER_FLAGS_AT = 4, HEADER_PACK_METHOD_AT = 5, HEADER_ENTRY_TYPE_AT = 6,
    HEADER_GARBLE_MODIFIER_AT = 7, HEADER_DATE_TIME_AT = 8, HEADER_COMPRESSED_SIZE_AT = 12,
    HEADER_ORIGINAL_SIZE_AT = 16, HEADER_DATA_CRC_AT = 20, HEADER_NAME_OFFSET_AT = 24, HEADER_ATTRIBUTES_AT = 26,
    HEADER_FIXED_MIN = 28,

    // Compressed data: the window, match lengths, the three codes' sizes
    // (symbols: 256 literals, then the lengths 3 to 256; the length-list code;
    // the offset slots), the longest code, the symbols one block can hold.
    WINDOW_SIZE = 26624, MIN_MATCH = 3, MAX_MATCH = 256,
    SYMBOL_CODE_SIZE = 510, LENGTH_LIST_SIZE = 19, SLOT_CODE_SIZE = 17,
    MAX_CODE_LENGTH = 16, MAX_BLOCK_SYMBOLS = 65536,

    // The envelope behind a secured archive, and its fields' offsets.
    ENVELOPE_SIZE = 120, ENVELOPE_SEAL_AT = 8, ENVELOPE_TEXT_AT = 40, ENVELOPE_CRC_AT = 116,
    SIGNATURE_TEXT_SIZE = 76
};

// Extended headers of this system: two tag bytes, 'Z' and the kind, then the
// kind's fields (docs/FORMAT.md). Readers skip every other extended header.
enum {
    EXTENSION_TAG = 'Z',
    EXTENSION_UNIX_FACTS = 'U',    // entry: mode (u32), UTC seconds (i64), nanoseconds (u32)
    EXTENSION_LINK_TARGET = 'L',   // entry: a symbolic link's target, no NUL
    EXTENSION_RUN_COMMAND = 'R',   // main header: flags (u8), the command, no NUL
    UNIX_FACTS_SIZE = 2 + 4 + 8 + 4,
    RUN_IN_TEMP_FOLDER = 0x01,     // run-command flag: extract into a fresh temporary folder
    COMMAND_SIZE = 512             // the longest command with its terminating zero
};

static_assert(SYMBOL_CODE_SIZE == 256 + MAX_MATCH - MIN_MATCH + 1, "a symbol for each literal and length");
static_assert(ENVELOPE_TEXT_AT + SIGNATURE_TEXT_SIZE == ENVELOPE_CRC_AT && ENVELOPE_CRC_AT + 4 == ENVELOPE_SIZE,
              "the text runs up to the record's CRC, which closes the envelope");

#endif
