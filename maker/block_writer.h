// Writer of the compressed block format. Every field of a block can be set
// by hand (code lengths, single-symbol codes, counts, zero runs, raw symbol
// sequences), so tests can build any block; plan_block fills in codes that
// suit a token sequence, which is what the compressor uses.
#ifndef ZUPSFX_MAKER_BLOCK_WRITER_H
#define ZUPSFX_MAKER_BLOCK_WRITER_H

#include <cstdint>
#include <vector>

#include "format/zup_format.h"
#include "maker/bit_writer.h"

namespace zup {

// The format's sizes (format/zup_format.h) under the names the producing
// side counts by.
enum {
    SYMBOL_COUNT = SYMBOL_CODE_SIZE,       // 256 literals, then match lengths 3..256
    LENGTH_LIST_COUNT = LENGTH_LIST_SIZE,  // the code that sends the symbol code's lengths
    SLOT_COUNT = SLOT_CODE_SIZE            // offset slots
};

// Canonical codes for a list of lengths, as the decoder assigns them: by
// increasing length, equal lengths by increasing symbol. Length 0 gets 0.
std::vector<uint16_t> canonical_codes(const uint8_t *lengths, int count);

// Optimal code lengths for the frequencies, none above limit (package-merge).
// Unused symbols get 0; a single used symbol gets length 1.
std::vector<uint8_t> huffman_lengths(const uint32_t *frequencies, int count, int limit);

// Code lengths for the frequencies, none above limit, forming a complete
// code, that minimise the coded bits plus length_bits[l] for every used
// symbol of length l (what sending the lengths costs), each length within
// two of the optimal code's.
std::vector<uint8_t> priced_lengths(const uint32_t *frequencies, int count, int limit, const uint32_t *length_bits);

// A small code (length-list or slot code) as it is sent.
struct SmallCodeSpec {
    int single = -1;              // >= 0: sent as count 0 and this 5-bit value
    std::vector<uint8_t> lengths; // the lengths sent, 0..20; run zeros not listed
    int zero_run = 0;             // length-list code: the 2-bit run after the third length
    int count = -1;               // the 5-bit count as sent; -1: the positions covered
};

// One item of the symbol code's length list: a length-list symbol (0: one
// zero, 1: 3 + extra zeros, 2: 20 + extra zeros, 3..18: length code - 2).
struct LengthItem {
    uint8_t code;
    uint16_t extra;
};

struct SymbolCodeSpec {
    int single = -1;              // >= 0: sent as count 0 and this 9-bit value
    std::vector<LengthItem> items;
    int count = -1;               // the 9-bit count as sent; -1: the positions covered
};

// One symbol of a block; a match symbol carries its slot and extra bits.
struct Token {
    uint16_t symbol;
    uint8_t slot;
    uint16_t extra;
};
inline Token literal_token(uint8_t byte) { return Token{byte, 0, 0}; }
// Length 3..256, distance 1..65536.
inline Token match_token(unsigned length, unsigned distance) {
    unsigned offset = distance - 1;
    // The slot is the bit count of the offset: 0 for 0, 1 for 1, s for 2^(s-1)..2^s-1.
    int slot = offset ? 32 - __builtin_clz(offset) : 0;
    unsigned extra = slot >= 2 ? offset - (1u << (slot - 1)) : 0;
    return Token{uint16_t(length + 253), uint8_t(slot), uint16_t(extra)};
}

struct BlockSpec {
    int count = -1;               // the 16-bit symbol count; -1: tokens.size() (65,536 sends 0)
    SmallCodeSpec length_list;
    SymbolCodeSpec symbol_code;
    SmallCodeSpec slot_code;
    std::vector<Token> tokens;
};

// The lengths a description stands for (count positions; run zeros included).
std::vector<uint8_t> small_code_lengths(const SmallCodeSpec &fields, int symbols, bool zero_run);
std::vector<uint8_t> symbol_code_lengths(const SymbolCodeSpec &fields);

// Shortest plain descriptions of given lengths: trailing zeros dropped, zero
// runs used, a single used symbol sent as a single-symbol code.
SmallCodeSpec describe_small_code(const uint8_t *lengths, int symbols, bool zero_run);
SymbolCodeSpec describe_symbol_code(const uint8_t *lengths);
// A length-list code suited to the items of a symbol code description.
SmallCodeSpec length_list_for(const SymbolCodeSpec &symbol_code);

// Codes chosen from the tokens' frequencies: the optimal codes, small codes
// sent in the fewest bits with their symbols; with `search_head`, also
// symbol codes that weigh the bits of sending each length under the
// length-list code, the one that writes smallest taken.
BlockSpec plan_block(std::vector<Token> tokens, bool search_head = false);

// Writes the block head and the tokens. A symbol of a single-symbol code
// takes no bits; a symbol whose length is 0 is written with no bits either.
// Throws std::length_error for a count above MAX_BLOCK_SYMBOLS, which the
// 16-bit field cannot say.
void write_block(BitWriter &out, const BlockSpec &block);

}  // namespace zup

#endif
