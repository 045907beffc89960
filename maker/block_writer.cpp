// The block format writer: canonical codes, length-limited Huffman lengths,
// code descriptions and the block layout.
#include "maker/block_writer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>

namespace zup {

namespace {

// The bits that send a small code's length l, 0 to MAX_CODE_LENGTH: 3 bits,
// from 7 on also a run of ones and a zero.
const uint32_t kSmallLengthBits[MAX_CODE_LENGTH + 1] = {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

}  // namespace

std::vector<uint16_t> canonical_codes(const uint8_t *lengths, int count) {
    unsigned per_length[MAX_CODE_LENGTH + 2] = {};
    for (int i = 0; i < count; i++)
        if (lengths[i] <= MAX_CODE_LENGTH) per_length[lengths[i]]++;
    unsigned next[MAX_CODE_LENGTH + 2] = {};
    unsigned code = 0;
    per_length[0] = 0;
    for (int l = 1; l <= MAX_CODE_LENGTH; l++) {
        code = (code + per_length[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<uint16_t> codes(count, 0);
    for (int i = 0; i < count; i++) {
        int l = lengths[i];
        if (l >= 1 && l <= MAX_CODE_LENGTH) codes[i] = uint16_t(next[l]++);
    }
    return codes;
}

std::vector<uint8_t> huffman_lengths(const uint32_t *frequencies, int count, int limit) {
    std::vector<uint8_t> lengths(count, 0);
    std::vector<int> used;
    for (int i = 0; i < count; i++)
        if (frequencies[i]) used.push_back(i);
    if (used.empty()) return lengths;
    if (used.size() == 1) {
        lengths[used[0]] = 1;
        return lengths;
    }
    std::stable_sort(used.begin(), used.end(),
                     [&](int a, int b) { return frequencies[a] < frequencies[b]; });
    // Package-merge: each level is the leaves merged with the pairs of the
    // level below; the first 2m - 2 items of the top level choose the code.
    struct Item {
        uint64_t weight;
        int leaf;   // symbol, or -1 for a package
    };
    size_t m = used.size();
    std::vector<Item> leaves(m);
    for (size_t i = 0; i < m; i++) leaves[i] = {frequencies[used[i]], used[i]};
    std::vector<std::vector<Item>> levels(limit);
    levels[0] = leaves;
    for (int l = 1; l < limit; l++) {
        const std::vector<Item> &below = levels[l - 1];
        std::vector<Item> packages;
        for (size_t i = 0; i + 1 < below.size(); i += 2)
            packages.push_back({below[i].weight + below[i + 1].weight, -1});
        std::vector<Item> &level = levels[l];
        level.resize(m + packages.size());
        std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(), level.begin(),
                   [](const Item &a, const Item &b) { return a.weight < b.weight; });
    }
    size_t take = 2 * m - 2;
    for (int l = limit - 1; l >= 0 && take > 0; l--) {
        size_t packages = 0;
        for (size_t i = 0; i < take && i < levels[l].size(); i++) {
            if (levels[l][i].leaf >= 0) lengths[levels[l][i].leaf]++;
            else packages++;
        }
        take = 2 * packages;
    }
    return lengths;
}

namespace {

// The states of the priced-lengths search that each level of the code tree
// may take: n symbols by falling frequency, each length within kReach of
// `near` (the optimal code's lengths, rising). On level l the symbols
// placed above it number from low[l] to high[l]; the free nodes are at
// most those still to place up to high[l] and room[l] for the deeper ones.
struct LengthBand {
    static constexpr int kReach = 2;
    std::vector<size_t> low, high, room;
    size_t n;

    LengthBand(const std::vector<int> &near, int limit)
        : low(limit + 1), high(limit + 1), room(limit + 1), n(near.size()) {
        for (int l = 1; l <= limit; l++) {
            double deeper = 0;
            for (size_t i = 0; i < n; i++) {
                if (near[i] + kReach < l) low[l] = i + 1;
                if (near[i] - kReach <= l) high[l] = i + 1;
                else deeper += std::ldexp(1.0, l - (near[i] - kReach));
            }
            room[l] = size_t(std::ceil(deeper));
        }
    }
    size_t most_free(int l, size_t i) const { return std::min(n - i, high[l] - i + room[l]); }
};

}  // namespace

std::vector<uint8_t> priced_lengths(const uint32_t *frequencies, int count, int limit, const uint32_t *length_bits) {
    std::vector<uint8_t> optimal = huffman_lengths(frequencies, count, limit);
    std::vector<int> used;
    uint64_t total = 0;
    for (int i = 0; i < count; i++)
        if (frequencies[i]) used.push_back(i), total += frequencies[i];
    if (used.size() < 2 || total > (uint64_t(1) << 24)) return optimal;   // the costs below fit 32 bits
    // Lengths rise as frequencies fall, whatever the sending costs (swapping
    // two lengths keeps those). The code tree is built level by level over
    // the states (symbols placed, free nodes on this level): a leaf takes
    // the next symbol; going down doubles the free nodes and costs every
    // symbol not yet placed one bit. All placed, no node free: complete.
    std::stable_sort(used.begin(), used.end(), [&](int a, int b) { return frequencies[a] > frequencies[b]; });
    size_t n = used.size(), w = n + 1;
    std::vector<int> near(n);
    for (size_t i = 0; i < n; i++) near[i] = optimal[used[i]];
    std::sort(near.begin(), near.end());
    const LengthBand band(near, limit);
    std::vector<uint32_t> rest(n + 1, 0);   // the frequencies of the symbols from i on
    for (size_t i = n; i-- > 0;) rest[i] = rest[i + 1] + frequencies[used[i]];
    // Only the states a level can take are set and read, so the tables
    // start uninitialised. States are numbered i * w + free nodes.
    constexpr uint32_t kNone = UINT32_MAX;
    std::unique_ptr<uint32_t[]> cost(new uint32_t[w * w]), below(new uint32_t[w * w]);
    std::unique_ptr<uint8_t[]> by_leaf(new uint8_t[size_t(limit + 1) * w * w]);   // the state's best step placed a leaf
    auto leaf_flags = [&](int l) { return &by_leaf[size_t(l) * w * w]; };
    auto clear_level = [&](uint32_t *table, int l) {
        std::fill(table + n * w, table + n * w + w, kNone);
        for (size_t i = band.low[l]; i <= band.high[l]; i++) {
            std::fill(table + i * w, table + i * w + band.most_free(l, i) + 1, kNone);
            std::fill(leaf_flags(l) + i * w, leaf_flags(l) + i * w + band.most_free(l, i) + 1, 0);
        }
    };
    clear_level(cost.get(), 1);
    cost[2] = rest[0];
    uint32_t best = kNone;
    int best_level = 0;
    for (int l = 1; l <= limit; l++) {
        uint8_t *leaf = leaf_flags(l);
        for (size_t i = band.low[l]; i < band.high[l]; i++)
            for (size_t a = 1; a <= band.most_free(l, i); a++) {
                if (cost[i * w + a] == kNone) continue;
                uint32_t c = cost[i * w + a] + length_bits[l];
                size_t to = (i + 1) * w + a - 1;
                if (c < cost[to]) cost[to] = c, leaf[to] = 1;
            }
        if (band.high[l] == n && cost[n * w] < best) best = cost[n * w], best_level = l;
        if (l == limit) break;
        clear_level(below.get(), l + 1);
        for (size_t i = std::max(band.low[l], band.low[l + 1]); i <= band.high[l] && i < n; i++)
            for (size_t a = 1; 2 * a <= band.most_free(l + 1, i) && a <= band.most_free(l, i); a++)
                if (cost[i * w + a] != kNone) below[i * w + 2 * a] = cost[i * w + a] + rest[i];
        cost.swap(below);
    }
    std::vector<uint8_t> lengths(count, 0);
    size_t i = n, a = 0;
    for (int l = best_level; l >= 1;) {
        if (leaf_flags(l)[i * w + a]) {
            lengths[used[--i]] = uint8_t(l);
            a++;
        } else {
            a /= 2;
            l--;
        }
    }
    return lengths;
}

std::vector<uint8_t> small_code_lengths(const SmallCodeSpec &fields, int symbols, bool zero_run) {
    std::vector<uint8_t> lengths(symbols, 0);
    if (fields.single >= 0) return lengths;
    int i = 0;
    for (size_t j = 0; j < fields.lengths.size() && i < symbols; j++) {
        lengths[i++] = fields.lengths[j];
        if (zero_run && i == 3) i += fields.zero_run;
    }
    return lengths;
}

std::vector<uint8_t> symbol_code_lengths(const SymbolCodeSpec &fields) {
    std::vector<uint8_t> lengths(SYMBOL_COUNT, 0);
    if (fields.single >= 0) return lengths;
    int i = 0;
    for (const LengthItem &item : fields.items) {
        if (item.code == 0) i += 1;
        else if (item.code == 1) i += 3 + item.extra;
        else if (item.code == 2) i += 20 + item.extra;
        else if (i < SYMBOL_COUNT) lengths[i++] = uint8_t(item.code - 2);
    }
    return lengths;
}

SmallCodeSpec describe_small_code(const uint8_t *lengths, int symbols, bool zero_run) {
    SmallCodeSpec fields;
    int used = 0, last = -1;
    for (int i = 0; i < symbols; i++)
        if (lengths[i]) used++, last = i;
    if (used <= 1) {
        fields.single = last < 0 ? 0 : last;
        return fields;
    }
    int k = last + 1;
    for (int i = 0; i < k; i++) {
        fields.lengths.push_back(lengths[i]);
        if (zero_run && i == 2) {
            while (fields.zero_run < 3 && i + 1 < k && lengths[i + 1] == 0) fields.zero_run++, i++;
        }
    }
    return fields;
}

SymbolCodeSpec describe_symbol_code(const uint8_t *lengths) {
    SymbolCodeSpec fields;
    int used = 0, last = -1;
    for (int i = 0; i < SYMBOL_COUNT; i++)
        if (lengths[i]) used++, last = i;
    if (used <= 1) {
        fields.single = last < 0 ? 0 : last;
        return fields;
    }
    int k = last + 1;
    for (int i = 0; i < k;) {
        if (lengths[i]) {
            fields.items.push_back({uint8_t(lengths[i] + 2), 0});
            i++;
            continue;
        }
        int run = 0;
        while (i + run < k && lengths[i + run] == 0) run++;
        i += run;
        while (run > 0) {
            if (run >= 20) {
                int n = std::min(run, 531);
                fields.items.push_back({2, uint16_t(n - 20)});
                run -= n;
            } else if (run >= 3) {
                int n = std::min(run, 18);
                fields.items.push_back({1, uint16_t(n - 3)});
                run -= n;
            } else {
                fields.items.push_back({0, 0});
                run--;
            }
        }
    }
    return fields;
}

SmallCodeSpec length_list_for(const SymbolCodeSpec &symbol_code) {
    uint32_t frequencies[LENGTH_LIST_COUNT] = {};
    for (const LengthItem &item : symbol_code.items) frequencies[item.code]++;
    std::vector<uint8_t> lengths =
        priced_lengths(frequencies, LENGTH_LIST_COUNT, MAX_CODE_LENGTH, kSmallLengthBits);
    return describe_small_code(lengths.data(), LENGTH_LIST_COUNT, true);
}

namespace {

// The bits of a block head's length-list and symbol code parts (written as
// the head of a one-symbol block with a single-symbol slot code), and of
// the symbols coded with these lengths.
size_t symbol_code_bits(const uint32_t *symbol_freq, const std::vector<uint8_t> &lengths, BlockSpec &trial) {
    trial.symbol_code = describe_symbol_code(lengths.data());
    trial.length_list = length_list_for(trial.symbol_code);
    trial.slot_code.single = 0;
    trial.count = 1;
    BitWriter head;
    write_block(head, trial);
    size_t bits = head.bit_count();
    for (int i = 0; i < SYMBOL_COUNT; i++) bits += size_t(symbol_freq[i]) * lengths[i];
    return bits;
}

// The symbol code for the frequencies with its length-list code: the
// optimal code, or with `search_head` one priced with the bits its lengths
// take to send under the length-list code of the one before, whichever
// writes smaller.
void choose_symbol_code(const uint32_t *symbol_freq, BlockSpec &block, bool search_head) {
    std::vector<uint8_t> lengths = huffman_lengths(symbol_freq, SYMBOL_COUNT, MAX_CODE_LENGTH);
    if (!search_head) {
        block.symbol_code = describe_symbol_code(lengths.data());
        block.length_list = length_list_for(block.symbol_code);
        return;
    }
    BlockSpec trial;
    size_t best = symbol_code_bits(symbol_freq, lengths, trial);
    block.symbol_code = trial.symbol_code;
    block.length_list = trial.length_list;
    for (int round = 0; round < 2; round++) {
        std::vector<uint8_t> list = small_code_lengths(trial.length_list, LENGTH_LIST_COUNT, true);
        uint32_t longest = *std::max_element(list.begin(), list.end());
        uint32_t length_bits[MAX_CODE_LENGTH + 1];
        for (int l = 1; l <= MAX_CODE_LENGTH; l++) length_bits[l] = list[l + 2] ? list[l + 2] : longest + 2;
        lengths = priced_lengths(symbol_freq, SYMBOL_COUNT, MAX_CODE_LENGTH, length_bits);
        size_t bits = symbol_code_bits(symbol_freq, lengths, trial);
        if (bits < best) best = bits, block.symbol_code = trial.symbol_code, block.length_list = trial.length_list;
    }
}

}  // namespace

BlockSpec plan_block(std::vector<Token> tokens, bool search_head) {
    BlockSpec block;
    uint32_t symbol_freq[SYMBOL_COUNT] = {}, slot_freq[SLOT_COUNT] = {};
    for (const Token &t : tokens) {
        symbol_freq[t.symbol]++;
        if (t.symbol >= 256) slot_freq[t.slot]++;
    }
    choose_symbol_code(symbol_freq, block, search_head);
    std::vector<uint8_t> slot_lengths = priced_lengths(slot_freq, SLOT_COUNT, MAX_CODE_LENGTH, kSmallLengthBits);
    block.slot_code = describe_small_code(slot_lengths.data(), SLOT_COUNT, false);
    block.tokens = std::move(tokens);
    return block;
}

static void write_small_length(BitWriter &out, unsigned length) {
    if (length < 7) {
        out.put(length, 3);
        return;
    }
    out.put(7, 3);
    for (unsigned i = 7; i < length; i++) out.put(1, 1);
    out.put(0, 1);   // ends the run; for 20 it is the extra bit the decoder skips
}

static void write_small_code(BitWriter &out, const SmallCodeSpec &fields, bool zero_run) {
    if (fields.single >= 0) {
        out.put(0, 5);
        out.put(fields.single, 5);
        return;
    }
    int covered = int(fields.lengths.size());
    if (zero_run && covered >= 3) covered += fields.zero_run;
    out.put(fields.count >= 0 ? fields.count : covered, 5);
    for (size_t i = 0; i < fields.lengths.size(); i++) {
        write_small_length(out, fields.lengths[i]);
        if (zero_run && i == 2) out.put(fields.zero_run, 2);
    }
}

// A code's symbols as (code, length) pairs; nothing for a single-symbol code.
struct CodeBook {
    std::vector<uint16_t> codes;
    std::vector<uint8_t> lengths;
    void put(BitWriter &out, unsigned symbol) const {
        if (symbol < lengths.size()) out.put(codes[symbol], lengths[symbol]);
    }
};

static CodeBook make_book(std::vector<uint8_t> lengths, bool single) {
    CodeBook book;
    if (single) return book;
    book.codes = canonical_codes(lengths.data(), int(lengths.size()));
    book.lengths = std::move(lengths);
    return book;
}

void write_block(BitWriter &out, const BlockSpec &block) {
    size_t count = block.count >= 0 ? size_t(block.count) : block.tokens.size();
    if (count > size_t(MAX_BLOCK_SYMBOLS))
        throw std::length_error("internal error: a block of " + std::to_string(count) + " symbols, more than " +
                                std::to_string(MAX_BLOCK_SYMBOLS));
    out.put(unsigned(count & 0xFFFF), 16);   // 65,536 is sent as 0
    write_small_code(out, block.length_list, true);
    CodeBook list_book = make_book(small_code_lengths(block.length_list, LENGTH_LIST_COUNT, true),
                                   block.length_list.single >= 0);
    const SymbolCodeSpec &sc = block.symbol_code;
    if (sc.single >= 0) {
        out.put(0, 9);
        out.put(sc.single, 9);
    } else {
        int covered = 0;
        for (const LengthItem &item : sc.items)
            covered += item.code == 1 ? 3 + item.extra : item.code == 2 ? 20 + item.extra : 1;
        out.put(sc.count >= 0 ? sc.count : covered, 9);
        for (const LengthItem &item : sc.items) {
            list_book.put(out, item.code);
            if (item.code == 1) out.put(item.extra, 4);
            if (item.code == 2) out.put(item.extra, 9);
        }
    }
    write_small_code(out, block.slot_code, false);
    CodeBook symbol_book = make_book(symbol_code_lengths(sc), sc.single >= 0);
    CodeBook slot_book = make_book(small_code_lengths(block.slot_code, SLOT_COUNT, false),
                                   block.slot_code.single >= 0);
    for (const Token &t : block.tokens) {
        symbol_book.put(out, t.symbol);
        if (t.symbol < 256) continue;
        slot_book.put(out, t.slot);
        if (t.slot >= 2) out.put(t.extra, t.slot - 1);
    }
}

}  // namespace zup
