// The security envelope: digest properties, the seal transform against the
// sealer's inverse, and sealed self-extracting files run end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/host.h"
#include "base/print.h"
#include "envelope/envelope.h"
#include "envelope/envelope_params.h"
#include "maker/seal.h"
#include "tests/harness.h"

namespace {

// Runs a whole digest over the bytes, then churns it the given number of times. With churns at 0
// the digest stays as the last byte left it, which gives the tests a raw state to compare with.
// The CRC table is set up here so that each test can run on its own.
EnvelopeDigest digest_of(const std::string &bytes, int churns) {
    crc_table_init();
    EnvelopeDigest d;
    digest_start(&d);
    for (unsigned char c : bytes) digest_add_byte(&d, c);
    for (int i = 0; i < churns; i++) digest_churn(&d);
    return d;
}

// One churn turns the CRC word into the usual CRC-32, and a second turns it back, so the word
// swaps between a value and its complement: "a" gives 0xE8B7BE43 and then 0x174841BC in the known
// answers below. A test that looked at the CRC alone could not tell zero churns from two, hence
// the check on mix_a.
TEST(EnvelopeDigest, CrcWordAcrossChurns) {
    EnvelopeDigest empty = digest_of("", 1);
    EXPECT_EQ(empty.crc, 0u);
    EXPECT_EQ(digest_of("123456789", 1).crc, 0xCBF43926u);  // the standard CRC-32
    EnvelopeDigest raw = digest_of("123456789", 0);
    EnvelopeDigest twice = digest_of("123456789", 2);
    EXPECT_EQ(twice.crc, raw.crc);
    EXPECT_NE(twice.mix_a, digest_of("123456789", 1).mix_a);  // the mixing words churn on
}

// The four words are chosen so that byte i of the form must equal i: 0x03020100 comes out as 0, 1,
// 2, 3. A swapped word or a byte order taken from the host would show at once.
TEST(EnvelopeDigest, ByteFormIsWordsInOrderLeastSignificantFirst) {
    EnvelopeDigest d{0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C};
    const uint8_t *form = digest_bytes(&d);
    for (int i = 0; i < 16; i++) EXPECT_EQ(form[i], i);
}

// The block routine works on the global crc_register, while the single step takes and returns its
// register. Both start from the same arbitrary value and must agree without any inversion at
// either end, because redo_record_crc below builds a record's CRC from single steps.
TEST(EnvelopeDigest, CrcStepIsTheTableStep) {
    crc_table_init();
    const uint8_t bytes[] = {0x00, 0xFF, 0x5A, 0x80};
    crc_register = 0x12345678;
    crc_add_block(bytes, 4);
    uint32_t reg = 0x12345678;
    for (uint8_t b : bytes) reg = crc_step_byte(reg, b);
    EXPECT_EQ(reg, crc_register);
}

// Known answers: files sealed by earlier versions must keep verifying, so
// every step, constant and order of the digest is pinned by these.
TEST(EnvelopeDigest, KnownAnswers) {
    struct Case {
        const char *text;
        int churns;
        EnvelopeDigest digest;
    } cases[] = {
        {"", 1, {0x8ECCE727, 0x13E07F47, 0x9ECDFA29, 0x00000000}},
        {"", 2, {0xFF76F58E, 0xBAC78576, 0x2C90D52B, 0xFFFFFFFF}},
        {"a", 1, {0x4AFA65CA, 0x31BCCA46, 0xCBDAB949, 0xE8B7BE43}},
        {"a", 2, {0x5B8196AC, 0xC2775175, 0xE3703002, 0x174841BC}},
        {"123456789", 1, {0xB7CCE67D, 0xB8AA8AFF, 0xA5267A90, 0xCBF43926}},
        {"123456789", 2, {0x24D90920, 0x15C5F5A5, 0xA4D73E57, 0x340BC6D9}},
        {"The quick brown fox jumps over the lazy dog", 1, {0x33A5ED16, 0xB43E541A, 0x21E1CBF5, 0x414FA339}},
        {"The quick brown fox jumps over the lazy dog", 2, {0x3E3677F0, 0x2A099123, 0x4582601B, 0xBEB05CC6}},
    };
    // The words are compared one by one, so a failure tells whether the mixing or only the CRC has
    // changed.
    for (const Case &c : cases) {
        EnvelopeDigest d = digest_of(c.text, c.churns);
        SCOPED_TRACE(std::string(c.text) + ", churned " + std::to_string(c.churns));
        EXPECT_EQ(d.mix_a, c.digest.mix_a);
        EXPECT_EQ(d.mix_b, c.digest.mix_b);
        EXPECT_EQ(d.mix_c, c.digest.mix_c);
        EXPECT_EQ(d.crc, c.digest.crc);
    }
}

// Keeps the low byte of each number drawn. The callers seed the generator with constants, so a
// failing trial comes back the same on the next run.
void random_bytes(std::mt19937 &rng, uint8_t *out, size_t n) {
    for (size_t i = 0; i < n; i++) out[i] = uint8_t(rng());
}

// Undoing the transform and transforming what was undone must both give back the start. The first
// order shows that no two seals meet in one result, the second that each seal tried can be
// reached, which the sealer relies on when it works backwards from the wanted result.
TEST(SealTransform, SealerInverseUndoesItBothWays) {
    crc_table_init();
    std::mt19937 rng(11);
    for (int trial = 0; trial < 3000; trial++) {
        uint8_t digest[16], seal[32], work[32];
        random_bytes(rng, digest, 16);
        random_bytes(rng, seal, 32);
        // Every seventh trial uses a uniform seal in place of the random one: zeros when the trial
        // number is even (0, 14), 0xFF when it is odd (7, 21).
        if (trial % 7 == 0) std::memset(seal, trial % 2 ? 0xFF : 0, 32);
        std::memcpy(work, seal, 32);
        transform_seal(digest, work);
        // Without this, a transform and an inverse that both do nothing would pass the round trip.
        ASSERT_NE(0, std::memcmp(work, seal, 32));
        zup::untransform_seal(digest, work);
        ASSERT_EQ(0, std::memcmp(work, seal, 32)) << "trial " << trial;
        zup::untransform_seal(digest, work);
        transform_seal(digest, work);
        ASSERT_EQ(0, std::memcmp(work, seal, 32)) << "trial " << trial;
    }
}

// Counts differing bits: the XOR leaves a one wherever the two bytes disagree, so 0x0F against
// 0x0C counts 2.
int changed_bits(const uint8_t *a, const uint8_t *b, int n) {
    int bits = 0;
    for (int i = 0; i < n; i++) bits += __builtin_popcount(a[i] ^ b[i]);
    return bits;
}

// Every seal bit and every digest bit reaches the whole result.
TEST(SealTransform, OneFlippedBitSpreadsOverTheWholeSeal) {
    crc_table_init();
    std::mt19937 rng(3);
    // Starts at the largest possible count, 32 bytes of 8 bits, so the first flip replaces it or
    // equals it.
    int worst = 256;
    long total = 0, flips = 0;
    for (int trial = 0; trial < 40; trial++) {
        uint8_t digest[16], seal[32], base[32];
        random_bytes(rng, digest, 16);
        random_bytes(rng, seal, 32);
        std::memcpy(base, seal, 32);
        transform_seal(digest, base);
        // The 384 positions are the 256 bits of the seal followed by the 128 bits of the digest.
        // Each flip starts again from the untouched pair, so exactly one input bit differs from
        // the base.
        for (int bit = 0; bit < 384; bit++) {
            uint8_t d2[16], s2[32];
            std::memcpy(d2, digest, 16);
            std::memcpy(s2, seal, 32);
            // Position 258 falls in the digest: byte (258 - 256) / 8 = 0, bit 258 % 8 = 2. The bit
            // number needs no subtraction, as 256 is a multiple of 8.
            if (bit < 256) s2[bit / 8] ^= uint8_t(1 << bit % 8);
            else d2[(bit - 256) / 8] ^= uint8_t(1 << bit % 8);
            transform_seal(d2, s2);
            int n = changed_bits(base, s2, 32);
            worst = std::min(worst, n);
            total += n;
            flips++;
        }
    }
    // If each of the 256 result bits changed with even chance, a flip would change 128 on average
    // with a standard deviation of 8. The floor of 80 lies six deviations below that, far enough
    // out for 15360 flips.
    EXPECT_GT(worst, 80);
    EXPECT_NEAR(double(total) / flips, 128.0, 3.0);
}

// Marking is checked against a header built with the same fields from the start. They must match
// byte for byte, so whatever the writer derives from the fields has to be brought up to date by
// mark_secured too.
TEST(Sealing, MarksTheMainHeaderAndChecksItsInput) {
    zup::ArchiveWriter writer;
    zup::HeaderSpec main;
    main.name = "TEST.EXE";
    writer.add_header(main);
    writer.add_end_marker();
    zup::Bytes file = writer.bytes();
    // Puts the header at offset 100 instead of 0, so that a position taken from the start of the
    // file would be noticed.
    file.insert(file.begin(), 100, 0);

    zup::mark_secured(file, 100, 0x12345678);
    // A secured main header has flag 0x40 set, the position of the envelope in data_crc and the
    // size of the record in attributes.
    main.header_flags = 0x40;
    main.data_crc = 0x12345678;
    main.attributes = ENVELOPE_SIZE;
    zup::ArchiveWriter expected;
    expected.add_header(main);
    EXPECT_TRUE(std::equal(expected.bytes().begin(), expected.bytes().end(), file.begin() + 100));

    // One byte before the header there is none to mark, and that is an error, not a search for the
    // nearest one.
    EXPECT_THROW(zup::mark_secured(file, 99, 0), std::invalid_argument);
    // The text field takes 76 characters, bytes 40 to 115 of the record. A longer text is turned
    // down, not cut, and a text that fills the field leaves the record at its fixed size.
    EXPECT_THROW(zup::make_envelope(file, std::string(77, 'x')), std::invalid_argument);
    EXPECT_EQ(zup::make_envelope(file, std::string(76, 'x')).size(), size_t(ENVELOPE_SIZE));
}

// A self-extracting file with two stored entries, one large enough to take
// the file digest through many stream buffers.
struct SealedFile {
    zup::Bytes bytes;
    // Offsets into the whole file, stub included, for tests that change a chosen byte. The first
    // two belong to HELLO.TXT; end_marker is also the end of the data of BIG.BIN, and envelope is
    // where the archive stops and the record begins.
    size_t entry_header = 0, entry_data = 0, end_marker = 0, envelope = 0;
};

constexpr size_t ARCHIVE_AT = 24000;  // behind any stub within its size limit

SealedFile sealed_file(const std::string &text) {
    std::mt19937 rng(9);
    // Three full buffers and a part of one, so the digest has to cope with refills and with a last
    // read that comes up short.
    zup::Bytes big(3 * STREAM_BUFFER_SIZE + 1000);
    for (auto &b : big) b = uint8_t(rng());
    zup::ArchiveWriter writer;
    zup::HeaderSpec main;
    main.name = "TEST.EXE";
    main.entry_type = 2;
    writer.add_header(main);
    SealedFile f;
    // With only the main header written, the writer's size is where the first entry's header will
    // start.
    f.entry_header = ARCHIVE_AT + writer.size();
    zup::Bytes hello = harness::to_bytes("hello, world\n");
    writer.add_entry(zup::stored_entry("HELLO.TXT", hello), hello);
    // The data was written last, so it begins its own length before the current end.
    f.entry_data = ARCHIVE_AT + writer.size() - hello.size();
    writer.add_entry(zup::stored_entry("BIG.BIN", big), big);
    f.end_marker = ARCHIVE_AT + writer.size();
    writer.add_end_marker();
    f.bytes = zup::assemble_sfx(zup::read_file(harness::stub_path()), writer.bytes(), ARCHIVE_AT);
    // Taken before the record is appended: the end of the archive is the position the envelope
    // gets.
    f.envelope = f.bytes.size();
    // Sealing also marks the main header inside f.bytes, so the stub or the archive must not be
    // changed after this call. The record comes back separately and has to be added directly
    // behind the archive.
    zup::Bytes record = zup::seal_archive(f.bytes, ARCHIVE_AT, text);
    f.bytes.insert(f.bytes.end(), record.begin(), record.end());
    return f;
}

// verify_envelope itself, over the file as the archive stream, standing at
// `start` (where the walk would be after the main header).
struct Verdict {
    // 0 for a valid envelope, 1 when the record itself is turned down, 2 when the record is in
    // order but its seal does not match the file or the text.
    int failures;
    long position_after;
    std::string text;
};

// Calls the engine's own check inside the test process. The engine keeps its results in globals,
// so signature_text and envelope_valid are cleared first; otherwise a call could pass on what the
// one before it left behind.
Verdict verify_in_process(const std::string &file, uint32_t envelope_at, long start = ARCHIVE_AT + 100) {
    crc_table_init();
    std::memset(signature_text, 0, sizeof signature_text);
    envelope_valid = false;
    EXPECT_EQ(stream_open(file.c_str()), 0);
    stream_seek(start);
    Verdict v;
    // Output still waiting in stdio must go out before the switch, or it would vanish with the
    // progress line.
    std::fflush(stdout);
    host_stdout_to_null();  // its progress line is checked by the runs below
    v.failures = verify_envelope(envelope_at, signature_text);
    // Empties the engine's output while stdout still leads nowhere; after the restore it would
    // land in the test log.
    out_flush();
    host_stdout_restore();
    v.position_after = stream_tell();
    // The conversion stops at the first zero byte, which is why a text beginning with one is
    // expected to come out empty.
    v.text = signature_text;
    stream_close();
    // The flag and the returned count must tell the same story on every call, whatever the calling
    // test looks at.
    EXPECT_EQ(envelope_valid, v.failures == 0);
    return v;
}

class EnvelopeRun : public harness::SfxTest {
protected:
    // Each call replaces the same test.exe, so a path returned earlier then leads to the new
    // contents.
    std::string write(const zup::Bytes &bytes) {
        zup::write_file(path("test.exe"), bytes);
        return path("test.exe");
    }
};

// Each text is checked twice: in process for what the engine keeps, and in a real run for what it
// prints. The kept text holds its control codes unchanged; they are replaced by "?" only on the
// way out.
TEST_F(EnvelopeRun, ValidEnvelopeVerifiesBeforeEntriesAndSignsAtTheEnd) {
    struct Case {
        std::string text, kept, shown;
    } cases[] = {
        // Another sealer may put control codes in; they never reach the terminal.
        {"\x1b]0;title\x07\r\x1b[2KOK", "\x1b]0;title\x07\r\x1b[2KOK", "?]0;title???[2KOK"},
        {"Signed by the packer, 2024", "Signed by the packer, 2024", "Signed by the packer, 2024"},
        {std::string(76, 'Z'), std::string(76, 'Z'), std::string(76, 'Z')},
        {std::string("\0hidden", 7), "", ""},
        {"", "", ""},
    };
    bool direct = true;  // the first case runs the stub binary itself
    for (const Case &c : cases) {
        SealedFile f = sealed_file(c.text);
        std::string exe = write(f.bytes);
        // The direct run executes the file itself and needs the execute bit.
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        Verdict v = verify_in_process(exe, uint32_t(f.envelope));
        EXPECT_EQ(v.failures, 0);
        // The check reads the whole file but must put the stream back, since the walk goes on to
        // the entries from there.
        EXPECT_EQ(v.position_after, long(ARCHIVE_AT + 100));
        EXPECT_EQ(v.text, c.kept);

        harness::Result r =
            harness::run(sfx(exe, {"-t"}, direct ? harness::Via::direct : harness::Via::zup_open));
        direct = false;
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        size_t check = r.out.find("*** Verifying ZUP-SECURITY envelope ... Valid envelope!\n");
        EXPECT_NE(check, std::string::npos) << r.summary();
        EXPECT_LT(check, r.out.find("HELLO.TXT")) << r.summary();
        // The signature comes after the file count, and its heading is printed even when the text
        // is empty.
        std::string tail = "     2 file(s)\n\n*** Valid ZUP-SECURITY envelope signature:\n*** " + c.shown + "\n";
        EXPECT_TRUE(r.out.ends_with(tail)) << r.summary();
    }
}

TEST_F(EnvelopeRun, SkipSwitchAndUnsecuredArchivesAreNotChecked) {
    SealedFile f = sealed_file("text");
    // Here s goes along with t and turns the check off, though the archive is sealed and its
    // envelope is valid.
    harness::Result r = harness::run(sfx(write(f.bytes), {"-ts"}));
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_EQ(r.out.find("Verifying"), std::string::npos) << r.summary();
    EXPECT_TRUE(r.out.ends_with("     2 file(s)\n")) << r.summary();

    // Without the secured flag, a damaged record behind the archive is never read.
    zup::Bytes plain(f.bytes.begin(), f.bytes.begin() + f.envelope);
    zup::HeaderSpec main;
    main.name = "TEST.EXE";
    main.entry_type = 2;
    zup::ArchiveWriter writer;
    writer.add_header(main);
    // A header built from the same name has the same length as the marked one, so it can be laid
    // over it in place and the entries behind it do not move.
    std::copy(writer.bytes().begin(), writer.bytes().end(), plain.begin() + ARCHIVE_AT);
    plain.insert(plain.end(), ENVELOPE_SIZE, 0x55);
    r = harness::run(sfx(write(plain), {"-t"}));
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_EQ(r.out.find("Verifying"), std::string::npos) << r.summary();
    EXPECT_EQ(r.out.find("signature"), std::string::npos) << r.summary();
}

// Makes a changed record consistent again, so that a test gets past the CRC to the seal. The CRC
// covers the first 116 bytes, starts at 0xFFFFFFFF, and is stored without a final inversion, least
// significant byte first. crc_table_init must have run before.
void redo_record_crc(zup::Bytes &file, size_t envelope) {
    uint32_t reg = 0xFFFFFFFF;
    for (size_t i = 0; i < 116; i++) reg = crc_step_byte(reg, file[envelope + i]);
    for (int k = 0; k < 4; k++) file[envelope + 116 + k] = uint8_t(reg >> 8 * k);
}

// Every byte in front of the envelope and every byte of the record counts:
// the record through its CRC, and behind that the seal binds the text and
// the file; the head is guarded by the CRC alone.
TEST_F(EnvelopeRun, AnyChangedByteFailsTheCheck) {
    SealedFile f = sealed_file("signature");
    // The offsets follow the record's layout: head in bytes 0 to 7, seal in 8 to 39, text in 40 to
    // 115, CRC in 116 to 119. The text "signature" ends with its zero at byte 49, so byte 115 is
    // behind it and does not count once the CRC is right.
    struct Case {
        const char *where;
        size_t at;
        bool redo_crc;
        int failures;
    } cases[] = {
        {"stub start", 0, false, 2},
        {"stub middle", 5000, false, 2},
        {"padding", ARCHIVE_AT - 1, false, 2},
        {"main header", ARCHIVE_AT + 8, false, 2},
        {"entry header", f.entry_header + 6, false, 2},
        {"entry data", f.entry_data + 3, false, 2},
        {"big entry data", f.end_marker - 1, false, 2},
        {"end marker", f.end_marker + 3, false, 2},
        {"envelope head", f.envelope + 2, false, 1},
        {"seal", f.envelope + 8 + 20, false, 1},
        {"text", f.envelope + 40, false, 1},
        {"record crc", f.envelope + 119, false, 1},
        {"seal, crc redone", f.envelope + 8 + 31, true, 2},
        {"text, crc redone", f.envelope + 40, true, 2},
        {"text behind its zero, crc redone", f.envelope + 115, true, 0},
        {"envelope head, crc redone", f.envelope + 7, true, 0},
    };
    for (const Case &c : cases) {
        // Starts from the intact file each time, so one flipped bit is the only damage in a case.
        zup::Bytes damaged = f.bytes;
        damaged[c.at] ^= 0x01;
        if (c.redo_crc) redo_record_crc(damaged, f.envelope);
        Verdict v = verify_in_process(write(damaged), uint32_t(f.envelope));
        EXPECT_EQ(v.failures, c.failures) << c.where;
    }
}

// Bytes behind the envelope are not covered by the seal: the record must
// end the file.
TEST_F(EnvelopeRun, BytesBehindTheRecordFailTheCheck) {
    SealedFile f = sealed_file("signature");
    zup::Bytes record(f.bytes.begin() + f.envelope, f.bytes.end());
    // One zero byte, a longer run of filler, and a second copy of the record. With the copy, the
    // file does end in a well-formed record, but not at the position being checked.
    for (const zup::Bytes &behind : {zup::Bytes{0}, zup::Bytes(4096, 'Z'), record}) {
        zup::Bytes longer = f.bytes;
        longer.insert(longer.end(), behind.begin(), behind.end());
        EXPECT_EQ(verify_in_process(write(longer), uint32_t(f.envelope)).failures, 1) << behind.size();
    }
}

TEST_F(EnvelopeRun, RecordThatDoesNotFitOrIsNotThereFails) {
    SealedFile f = sealed_file("signature");
    std::string exe = write(f.bytes);
    // One byte early, the record no longer ends the file; one byte late, it runs past the end;
    // then a position at the very end, and one so high that adding the record's length in 32 bits
    // would wrap round to a small number.
    for (uint32_t at : {uint32_t(f.envelope - 1), uint32_t(f.envelope + 1), uint32_t(f.bytes.size()),
                        0xFFFFFFF0u})
        EXPECT_EQ(verify_in_process(exe, at).failures, 1) << at;
    zup::Bytes short_record(f.bytes.begin(), f.bytes.end() - 1);
    EXPECT_EQ(verify_in_process(write(short_record), uint32_t(f.envelope)).failures, 1);
}

// The whole run: a pause, the damage message, and no entry touched. The
// runs pause five seconds each, so they go in parallel.
TEST_F(EnvelopeRun, DamagedArchivePausesAndStopsBeforeAnyEntry) {
    SealedFile f = sealed_file("signature");
    zup::Bytes stub_changed = f.bytes, data_changed = f.bytes, text_changed = f.bytes;
    stub_changed[300] ^= 0x80;
    data_changed[f.entry_data] ^= 0x20;
    text_changed[f.envelope + 45] ^= 0x01;
    zup::Bytes misplaced = f.bytes;
    // Only the position in the main header changes, to 10 bytes before the real record, which
    // itself stays whole.
    zup::mark_secured(misplaced, ARCHIVE_AT, uint32_t(f.envelope - 10));
    zup::Bytes appended = f.bytes;
    appended.push_back('\n');
    struct Case {
        const char *what;
        zup::Bytes bytes;
        harness::Via via = harness::Via::zup_open;
    } cases[] = {{"stub", stub_changed},
                 {"entry data", data_changed},
                 {"text", text_changed},
                 {"envelope position", misplaced},
                 {"appended", appended},
                 {"appended, run itself", appended, harness::Via::direct}};

    std::vector<std::string> dirs;
    std::vector<std::future<std::pair<harness::Result, double>>> runs;
    for (const Case &c : cases) {
        // Each case gets a directory and a test.exe of its own, because the runs overlap in time.
        std::string dir = path(c.what);
        std::filesystem::create_directory(dir);
        zup::write_file(dir + "/test.exe", c.bytes);
        std::filesystem::permissions(dir + "/test.exe", std::filesystem::perms::owner_all);
        harness::Command command = harness::sfx_command(dir + "/test.exe", {"-xy"}, c.via);
        command.cwd = dir;
        // The async policy starts a thread at once; the default could put the work off until get()
        // and run the pauses one after another. The command is captured by value, as the loop
        // variable is gone before the thread is done.
        runs.push_back(std::async(std::launch::async, [command] {
            auto start = std::chrono::steady_clock::now();
            harness::Result r = harness::run(command);
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            return std::make_pair(r, took.count());
        }));
        dirs.push_back(dir);
    }
    // The futures, directories and cases share one index. Results are checked here, after the
    // threads have handed them over.
    for (size_t i = 0; i < runs.size(); i++) {
        auto [r, seconds] = runs[i].get();
        EXPECT_EQ(r.exit_code, 1) << cases[i].what << r.summary();
        EXPECT_TRUE(r.out.ends_with("*** Verifying ZUP-SECURITY envelope ... \n\n*** Damaged ZUP-SECURED archive!\n"))
            << cases[i].what << r.summary();
        // Slightly under the five seconds of the pause, to leave room for timer inaccuracy.
        EXPECT_GE(seconds, 4.5) << cases[i].what;
        // With -xy nothing would have been asked, so the lone test.exe shows that the run stopped
        // before extracting.
        EXPECT_EQ(harness::list_files(dirs[i]), std::vector<std::string>{"test.exe"}) << cases[i].what;
    }
}

}  // namespace
