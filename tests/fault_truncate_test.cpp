// Self-extracting files cut short, end to end: at every offset of the
// headers and of compressed data, in stored data, inside the search window
// and in the envelope. Each run ends with a fatal message and exit code 1,
// never hangs, and leaves only the files finished before the cut.
#include <algorithm>
#include <future>

#include "maker/seal.h"
#include "tests/e2e_archive.h"

namespace e2e {
namespace {

const std::string kCantRead = "\nCan't read file!  Damaged file?\n";
const std::string kBadData = "\nBad file data\n";

class FaultTruncate : public E2eTest {
protected:
    struct Run {
        size_t cut;
        std::string dir;
        harness::Result result;
    };
    // Extracts from the file cut to each length (-xy), four runs at a time,
    // each in a folder of its own.
    std::vector<Run> run_cuts(const Bytes &file, const std::vector<size_t> &cuts) {
        std::vector<Run> runs;
        for (size_t cut : cuts) {
            std::string dir = path("cut" + std::to_string(cut));
            std::filesystem::create_directories(dir);
            zup::write_file(dir + "/test.exe", Bytes(file.begin(), file.begin() + long(cut)));
            runs.push_back({cut, dir, {}});
        }
        auto work = [&](size_t first) {
            for (size_t i = first; i < runs.size(); i += 4) {
                harness::Command c = harness::sfx_command(runs[i].dir + "/test.exe", {"-xy"});
                c.cwd = runs[i].dir;
                c.timeout = 20;
                runs[i].result = harness::run(c);
            }
        };
        std::vector<std::future<void>> workers;
        for (size_t first = 0; first < 4; first++) workers.push_back(std::async(std::launch::async, work, first));
        for (auto &w : workers) w.get();
        return runs;
    }
};

Bytes stub_and(const Bytes &archive) {
    return zup::assemble_sfx(zup::read_file(harness::stub_path()), archive, kOffset);
}

TEST_F(FaultTruncate, CutAnywhereEndsWithAFatalMessage) {
    // Where each entry's header and data lie in the file.
    struct Placed {
        Bytes plain;
        Entry entry;
        size_t header = 0, data = 0, end = 0;
    };
    const Bytes noise = pattern(400, 2), text = text_lines(6000);
    std::vector<Placed> placed = {{pattern(300), stored("STORED", pattern(300))},
                                  {text, compressed("TEXT", text)},
                                  {noise, compressed("NOISE", noise)}};
    zup::ArchiveWriter writer;
    writer.add_raw(archive_start({}, "a comment"));
    for (Placed &p : placed) {
        p.header = kOffset + writer.size();
        writer.add_entry(p.entry.fields, p.entry.data);
        p.end = kOffset + writer.size();
        p.data = p.end - p.entry.data.size();
    }
    writer.add_end_marker();
    const Bytes file = stub_and(writer.bytes());

    // Inside the window before the archive, then every offset of the main
    // header, of each entry header and of the end marker; of compressed data
    // every offset of its first 80 bytes (the code tables and the first
    // codes) and every 16th behind; three offsets of stored data.
    std::vector<size_t> cuts = {(zup::read_file(harness::stub_path()).size() + kOffset) / 2};
    for (size_t at = kOffset; at < placed[0].header; at++) cuts.push_back(at);
    for (const Placed &p : placed) {
        for (size_t at = p.header; at < p.data; at++) cuts.push_back(at);
        if (p.entry.fields.pack_method == 0)
            cuts.insert(cuts.end(), {p.data, (p.data + p.end) / 2, p.end - 1});
        else
            for (size_t at = p.data; at < p.end; at += at < p.data + 80 ? 1 : 16) cuts.push_back(at);
    }
    for (size_t at = placed.back().end; at < file.size(); at++) cuts.push_back(at);

    for (const Run &run : run_cuts(file, cuts)) {
        const harness::Result &r = run.result;
        SCOPED_TRACE("cut at " + std::to_string(run.cut));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        bool in_compressed = false;
        Names expected = {"test.exe"};
        for (const Placed &p : placed) {
            const std::string &name = p.entry.fields.name;
            bool compressed_cut = p.entry.fields.pack_method != 0 && run.cut >= p.data && run.cut < p.end;
            in_compressed |= compressed_cut;
            // A compressed entry cut short may still get its verdict (the
            // missing bytes read as all ones); then it is kept, complete in
            // length, like any entry with a data error.
            size_t line = r.out.find("Extracting " + name);
            std::string tail = line == std::string::npos ? "" : r.out.substr(line);
            bool ok = tail.find("OK   \n") != std::string::npos;
            bool finished = run.cut >= p.end;
            bool kept = finished || (compressed_cut && (ok || tail.find("Data error!\n") != std::string::npos));
            if (kept) expected.push_back(name);
            if (finished || (kept && ok)) {
                EXPECT_EQ(harness::read_file(run.dir + "/" + name), to_string(p.plain)) << name;
            } else if (kept) {
                EXPECT_EQ(harness::read_file(run.dir + "/" + name).size(), p.plain.size()) << name;
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(harness::list_files(run.dir), expected) << r.summary();
        EXPECT_TRUE(r.out.ends_with(kCantRead) || (in_compressed && r.out.ends_with(kBadData))) << r.summary();
    }
}

// A secured file cut inside its envelope or right in front of it: the check fails, the
// run pauses and stops before any entry. The runs pause five seconds each,
// so they go in parallel.
TEST_F(FaultTruncate, CutEnvelopeFailsTheCheck) {
    Bytes file = stub_and(archive({stored("A", pattern(100))}));
    const Bytes record = zup::seal_archive(file, kOffset, "signed");
    file.insert(file.end(), record.begin(), record.end());
    const size_t envelope = file.size() - record.size();
    const std::vector<size_t> cuts = {envelope, envelope + 1, envelope + 60, file.size() - 1};
    for (const Run &run : run_cuts(file, cuts)) {
        const harness::Result &r = run.result;
        SCOPED_TRACE("cut at " + std::to_string(run.cut));
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        EXPECT_TRUE(r.out.ends_with(
            "*** Verifying ZUP-SECURITY envelope ... \n\n*** Damaged ZUP-SECURED archive!\n"))
            << r.summary();
        EXPECT_EQ(harness::list_files(run.dir), Names{"test.exe"});
    }
}

}  // namespace
}  // namespace e2e
