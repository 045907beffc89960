// Testing on several threads: `zup test -j N` and `zup open F -t` print what
// one thread prints, byte for byte, with the same exit code, over archives of
// every kind (damaged, garbled, selected, cut short), and an entry that reads
// what the entries before it left (in the window, in the code tables) is
// decoded as in one run.
// The checks that the maker runs on several threads at once agree with the
// engine's.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "expand/expand.h"
#include "maker/entry_check.h"
#include "tests/codec_fixture.h"
#include "tests/e2e_archive.h"

namespace e2e {
namespace {

using harness::Result;
using harness::Via;

class TestThreads : public E2eTest {
protected:
    Result zup_test(const std::string &sfx, const std::string &threads, const std::vector<std::string> &options) {
        std::vector<std::string> args = {"test", "-j", threads};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(sfx);
        return harness::run({.program = ZUP_PATH, .args = args, .cwd = tmp.path()});
    }
};

void expect_same(const Result &alone, const Result &threaded, const std::string &what) {
    EXPECT_EQ(threaded.exit_code, alone.exit_code) << what << "\n" << threaded.summary();
    EXPECT_EQ(threaded.out, alone.out) << what;
}

// Sizes around the window's (26,624 bytes), stored and compressed, with
// folders between.
std::vector<Entry> many_entries(size_t count) {
    std::vector<Entry> entries;
    for (size_t i = 0; i < count; i++) {
        std::string name = "F" + std::to_string(i);
        size_t size = i % 17 == 0 ? 60000 + i : i % 5 == 0 ? 26624 : i * 37;
        if (i % 11 == 3)
            entries.push_back(directory("D" + std::to_string(i)));
        else if (i % 3 == 0)
            entries.push_back(stored(name, pattern(size, unsigned(i))));
        else
            entries.push_back(compressed(name, i % 2 ? text_lines(size) : pattern(size, unsigned(i))));
    }
    return entries;
}

// Compressed data that no decoder accepts: its first code claims 31 lengths.
Entry undecodable(const std::string &name) {
    Entry e = compressed(name, text_lines(5000));
    std::fill(e.data.begin(), e.data.end(), 0xFF);
    return e;
}

TEST_F(TestThreads, OutputAndExitCodeAreThoseOfOneThread) {
    const std::vector<Entry> many = many_entries(120);
    std::vector<Entry> damaged = many;
    damaged[40].fields.data_crc ^= 1;                                                // a data error
    damaged[41].data[damaged[41].data.size() / 2] ^= 0x40;                          // a damaged stream
    std::vector<Entry> fatal = many;
    fatal[50] = undecodable("BAD");
    std::vector<Entry> secret = many_entries(30);
    for (int i : {3, 4, 10, 20}) secret[i] = garbled("G" + std::to_string(i), pattern(size_t(i) * 1000), "Sesame", uint8_t(i));
    // A wrong password makes a garbled compressed entry fatal after a pause
    // of 5 seconds; only the right one goes with it.
    std::vector<Entry> compressed_secret = secret;
    Entry hidden = compressed("GZ", text_lines(40000));
    hidden.fields.header_flags |= 0x01;
    hidden.fields.garble_modifier = 9;
    hidden.data = zup::garble(hidden.data, "Sesame", 9);
    compressed_secret.insert(compressed_secret.begin() + 15, hidden);
    const Bytes whole = archive(many);
    // zup open -t takes threads only for a file of some MiB.
    std::vector<Entry> with_big = many;
    with_big.push_back(stored("BIG", pattern(6 << 20)));
    // Entry 51 is stored, 60,051 bytes: cut in its data, and in entry 52's header.
    const size_t entry_52 = archive_start({many.begin(), many.begin() + 52}).size();

    struct Case {
        const char *what;
        Bytes archive;
        std::vector<std::string> switches;   // the self-extractor's, after -t
        std::vector<std::string> options;    // zup test's for the same run
        bool by_zup_test = true;             // false: zup test has no such option
    };
    const Case cases[] = {
        {"many entries", whole, {}, {}},
        {"quiet", whole, {"-q"}, {"-q"}},
        {"no progress figures", whole, {"-i"}, {}, false},
        {"damaged entries", archive(damaged), {}, {}},
        {"a fatal error midway", archive(fatal), {}, {}},
        {"no password", archive(secret), {}, {}},
        {"the right password", archive(compressed_secret), {"-gSesame"}, {"--password=Sesame"}},
        {"a wrong password", archive(secret), {"-gsesame"}, {"--password=sesame"}},
        {"some entries selected", archive(with_big), {"F1*", "D*", "F3"}, {}, false},
        {"cut in an entry's data", Bytes(whole.begin(), whole.begin() + long(entry_52 - 1000)), {}, {}},
        {"cut in a header", Bytes(whole.begin(), whole.begin() + long(entry_52 + 10)), {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sfx = make_sfx(c.archive, kOffset);
        std::vector<std::string> switches = {"-t"};
        switches.insert(switches.end(), c.switches.begin(), c.switches.end());
        const Result alone = harness::run(this->sfx(sfx, switches, Via::direct));
        expect_same(alone, harness::run(this->sfx(sfx, switches, Via::zup_open)), "zup open -t");
        if (!c.by_zup_test) continue;
        const Result one = zup_test(sfx, "1", c.options);
        for (const char *threads : {"2", "7", "16"}) expect_same(one, zup_test(sfx, threads, c.options), threads);
    }
}

// A: stored, more than a window; B: compressed, 100 bytes; C: a match of
// distance 26,624 at its start reads what B and A left in the window; D
// reads C's in the same way; E stands alone. A serial run decodes C and D
// from that history: the CRCs say so.
TEST_F(TestThreads, EntriesThatReadTheHistoryBeforeThem) {
    const Bytes a = pattern(30000, 7), b = pattern(100, 8);
    Bytes history(26624);
    for (size_t i = 0; i < history.size(); i++) history[i] = i < 30000 - 26624 ? a[26624 + i] : a[i];
    std::copy(b.begin(), b.end(), history.begin());
    // C is long enough for the decoding loop's whole steps, D is decoded symbol by symbol.
    std::vector<zup::Token> c_tokens = codec::literals(text_lines(3000));
    c_tokens.insert(c_tokens.begin(), zup::match_token(200, 26624));
    Bytes c(history.begin(), history.begin() + 200);
    const Bytes c_tail = text_lines(3000);
    c.insert(c.end(), c_tail.begin(), c_tail.end());
    const std::vector<zup::Token> d_tokens = {zup::match_token(10, 26624)};
    const Bytes d(c.begin(), c.begin() + 10);
    auto from_tokens = [](const std::string &name, const std::vector<zup::Token> &tokens, const Bytes &plain) {
        Entry e = stored(name, plain);
        e.fields.pack_method = 1;
        e.data = codec::blocks_to_bytes(codec::planned_blocks(tokens));
        return e;
    };
    std::vector<Entry> entries = many_entries(20);
    for (Entry e : {stored("A", a), compressed("B", b), from_tokens("C", c_tokens, c), from_tokens("D", d_tokens, d),
                    compressed("E", text_lines(3000))})
        entries.push_back(e);
    for (Entry &e : many_entries(20)) entries.push_back(e);
    const std::string sfx = make_sfx(archive(entries), kOffset);

    const Result one = zup_test(sfx, "1", {});
    EXPECT_EQ(one.exit_code, 0) << one.summary();
    EXPECT_NE(one.out.find("Testing C\n" + size_text(3200) + progress({0}) + "OK   \n"), std::string::npos)
        << one.summary();
    for (const char *threads : {"2", "4", "16"}) expect_same(one, zup_test(sfx, threads, {}), threads);
    expect_same(harness::run(this->sfx(sfx, {"-t"}, Via::direct)), harness::run(this->sfx(sfx, {"-t"})), "open");
}

// A block whose symbol code has no lengths keeps the tables of the code
// before, here those of A (a single-symbol code of 'A') over a stored entry
// that takes no tables: B's symbols come from them. (A and B are far enough
// apart to be decoded by different threads.)
TEST_F(TestThreads, EntryThatKeepsTheCodeOfTheEntryBefore) {
    zup::BlockSpec first;
    first.length_list.single = 0;
    first.symbol_code.single = 'A';
    first.slot_code.single = 0;
    first.tokens.assign(10, zup::literal_token('A'));
    zup::BlockSpec kept = first;
    kept.symbol_code = {.items = {{0, 0}}};
    kept.tokens.assign(300, zup::literal_token('A'));
    Entry a = stored("A", Bytes(10, 'A')), b = stored("B", Bytes(300, 'A'));
    a.fields.pack_method = b.fields.pack_method = 1;
    a.data = codec::blocks_to_bytes({first});
    b.data = codec::blocks_to_bytes({kept});
    std::vector<Entry> entries = many_entries(10);
    entries.push_back(a);
    entries.push_back(stored("S", pattern(300000)));
    entries.push_back(b);
    const std::string sfx = make_sfx(archive(entries), kOffset);
    const Result one = zup_test(sfx, "1", {});
    EXPECT_EQ(one.exit_code, 0) << one.summary();
    EXPECT_NE(one.out.find("Testing B\n" + size_text(300) + progress({0}) + "OK   \n"), std::string::npos);
    for (const char *threads : {"2", "8"}) expect_same(one, zup_test(sfx, threads, {}), threads);
}

// What the decoder says an entry did with the history before it: whether it
// read that history (a match reaching before its first byte, in the loop's
// whole steps or symbol by symbol; a code kept from before), and how many
// bytes at the buffer's start it replaced. zup's parallel test relies on it.
TEST(HistoryUse, WhatAnEntryReadsAndReplaces) {
    const std::vector<zup::Token> text = codec::literals(text_lines(3000));
    auto with = [](std::vector<zup::Token> tokens, size_t at, zup::Token token) {
        tokens.insert(tokens.begin() + long(at), token);
        return tokens;
    };
    zup::BlockSpec kept;
    kept.length_list.single = 0;
    kept.symbol_code = {.items = {{0, 0}}};
    kept.slot_code.single = 0;
    kept.tokens.assign(50, zup::literal_token(0));
    struct Case {
        const char *what;
        std::vector<zup::BlockSpec> blocks;
        size_t size;
        bool read;
        unsigned written;
    };
    const Case cases[] = {
        {"literals", codec::planned_blocks(text), 3000, false, 3000},
        {"a match within the entry", codec::planned_blocks(with(text, 2000, zup::match_token(50, 1500))), 3050, false,
         3050},
        {"a match before it, whole steps", codec::planned_blocks(with(text, 0, zup::match_token(50, 26624))), 3050,
         true, 3050},
        {"a match before it, symbol by symbol", codec::planned_blocks({zup::match_token(5, 3)}), 5, true, 5},
        {"a match of the whole window, late", codec::planned_blocks(with(codec::literals(pattern(30000)), 29000,
                                                                         zup::match_token(50, 26624))),
         30050, false, 26624},
        {"a code kept from before", {kept}, 50, true, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        history_use = HistoryUse{};
        codec::expand(codec::blocks_to_bytes(c.blocks), int32_t(c.size));
        EXPECT_EQ(history_use.read, c.read);
        EXPECT_EQ(history_use.written, c.written);
    }
}

// zup make checks every compressed entry with the engine on its own threads.
TEST(EntryCheck, ChecksOnSeveralThreadsAtOnce) {
    const Bytes plain = text_lines(100000), other = pattern(50000, 3);
    const Bytes packed = zup::compress(plain.data(), plain.size(), 1), packed_other = zup::compress(other.data(), other.size(), 1);
    Bytes damaged = packed;
    damaged[damaged.size() / 2] ^= 0x10;
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; i++) {
                bool good = (t + i) % 2 ? zup::decodes_to(packed, plain) : zup::decodes_to(packed_other, other);
                wrong += !good + zup::decodes_to(damaged, plain) + zup::decodes_to(packed, other);
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

// A big entry's progress figures reach the console while a worker is still
// decoding it, not with its verdict. The entry is garbled and its data is
// damaged past its middle, so that the decoder stops there and pauses before
// the damage message: a break sent on the middle figure comes before the
// verdict however slow the machine, and the run ends at the break with a
// part of the figures before it, as on one thread. Held back to the verdict,
// the figure would show only with the message.
TEST_F(TestThreads, FiguresOfTheEntryBeingPrintedShowAsItIsDecoded) {
    if (harness::stub_is_windows()) GTEST_SKIP() << "wine turns no POSIX signal into a console break";
    Entry big = compressed("BIG", text_lines(8 << 20));
    std::fill(big.data.begin() + long(big.data.size() * 3 / 4), big.data.end(), 0xFF);
    big.fields.header_flags |= 0x01;
    big.fields.garble_modifier = 5;
    big.data = zup::garble(big.data, "Sesame", 5);
    const std::string sfx = make_sfx(archive({big}), kOffset);
    const std::string middle = progress({50}), broken = "\nBreak signaled!\n";
    auto run = [&](const char *threads, int signal) {
        return harness::run({.program = ZUP_PATH,
                             .args = {"test", "-j", threads, "--password=Sesame", sfx},
                             .cwd = tmp.path(),
                             .signal_after = signal ? middle : "",
                             .signal = signal});
    };
    const Result whole = run("1", 0);
    const size_t verdict = whole.out.find("\nBad file data\n");
    ASSERT_NE(verdict, std::string::npos) << whole.summary();
    ASSERT_LT(whole.out.find(middle), verdict) << whole.summary();
    for (const char *threads : {"1", "2"}) {
        SCOPED_TRACE(threads);
        const Result result = run(threads, SIGINT);
        EXPECT_EQ(result.exit_code, 1) << result.summary();
        const size_t at = result.out.size() - std::min(result.out.size(), broken.size());
        ASSERT_EQ(result.out.substr(at), broken) << result.summary();
        EXPECT_LE(at, verdict) << result.summary();
        EXPECT_EQ(result.out.substr(0, at), whole.out.substr(0, at)) << result.summary();
        EXPECT_NE(result.out.find(middle), std::string::npos) << result.summary();
    }
}

}  // namespace
}  // namespace e2e
