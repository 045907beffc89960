// Decompression: bit input, decode tables, the sliding-window decoder, the
// output stage and the expansion of one entry.
#ifndef ZUPSFX_EXPAND_EXPAND_H
#define ZUPSFX_EXPAND_EXPAND_H

#include <stdint.h>

#include "base/per_thread.h"
#include "format/zup_format.h"

// The ExpandBuffer is the first 26,624 bytes; the decoder runs its window
// over the whole array (see expand_compressed) and writes out eight windows
// at a time: a run of 212,992 bytes, whole pages for the file system.
enum { EXPAND_BUFFER_SIZE = WINDOW_SIZE, DECODER_RUN = 8 * EXPAND_BUFFER_SIZE };

// A match is copied in words of COPY_WORD bytes. From a distance of one
// word on: COPY_AHEAD_WORDS words whatever the length, then pairs of words
// up to the match's end. Below it: the pattern's word stored at every whole period
// that starts before the match's end, so up to a word less one byte past
// it. So a copy writes at most COPY_REACH bytes from the match's start. A
// match starts before the end of a run, so the buffer holds COPY_REACH - 1
// bytes of slack behind it.
enum {
    COPY_WORD = 8, COPY_AHEAD_WORDS = 3,
    COPY_AHEAD = COPY_AHEAD_WORDS * COPY_WORD, COPY_PAIR = 2 * COPY_WORD,
    MATCH_WORDS_END = COPY_AHEAD + (MAX_MATCH - COPY_AHEAD + COPY_PAIR - 1) / COPY_PAIR * COPY_PAIR,
    PATTERN_END = MAX_MATCH - 1 + COPY_WORD,
    COPY_REACH = PATTERN_END > MATCH_WORDS_END ? PATTERN_END : MATCH_WORDS_END,
    DECODER_SLACK = COPY_REACH - 1
};
static_assert(COPY_AHEAD <= MATCH_WORDS_END, "the words copied whatever the length end within the longest match's");
extern PER_THREAD uint8_t expand_buffer[EXPAND_BUFFER_SIZE + DECODER_RUN + DECODER_SLACK];

#ifdef ZUPSFX_THREADS
// zup's build only: what the entry expanded last did with the history that
// the entries before it left: the buffer's first EXPAND_BUFFER_SIZE bytes,
// where a compressed entry's matches may reach, and the code tables, which
// a code description of all zero lengths keeps (zup tests entries on several
// threads and tests in order where an entry reads that history). `written`:
// the bytes from the buffer's start that the entry replaced with its own;
// `read`: a match reached back before the entry's first byte, or a block
// kept the tables before it; `watching`: the decoder is in the entry's first
// window, where a match can reach back so far; `kept_code`: of `read`, a
// block kept the tables before it.
struct HistoryUse {
    unsigned written;
    bool read;
    bool kept_code;
    bool watching;
};
extern PER_THREAD HistoryUse history_use;
#endif

// Output stage.
struct Descrambler {
    const char *password;
    int position;
    uint8_t modifier;
    bool active;
};
extern PER_THREAD Descrambler descrambler;
uint8_t descramble_byte(uint8_t stored);
void reset_descrambler();
void emit_block(const uint8_t *bytes, unsigned length);
void show_progress(int32_t done);

// Expansion; true when the CRC matched.
bool expand_entry();
void copy_stored();
void expand_compressed();

#endif
