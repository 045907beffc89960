// Testing entries on several threads. The engine's walk keeps its thread and
// prints every line itself, in order: at each entry it tests, it takes what a
// worker made of that entry (the entry's lines, its errors, whether the run
// ended there, and the bytes it left at the buffer's start, the history of
// the entries after it) instead of decoding the entry. A scout thread reads
// the headers ahead of the walk, as the walk will, and queues the entries it
// will test; the workers take them in order. Each thread has its own engine
// records and its own stream on the file.
//
// While the walk waits on an entry, it prints the entry's lines as the
// worker writes them (a few times a second), as far as the walk's own test
// would print them too: all of them, or those before the entry read the
// history before it. The lines of the entries after it wait their turn.
//
// The walk keeps its buffer as it would be had it decoded every entry (each
// result's bytes go into it), so an entry whose matches reach back before
// its first byte, which a worker cannot decode alone, is tested by the walk
// itself: exactly as a run on one thread. So is an entry that keeps the code
// tables of the entry before it (a code of no lengths does), once the walk
// has taken those tables (take_code_tables).
#include "tools/parallel_test.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "base/host.h"
#include "base/print.h"
#include "base/run_state.h"
#include "expand/expand.h"
#include "output/output.h"

namespace zup_tool {

namespace {

// An entry the walk will test: where its data starts, and its header.
struct Job {
    int64_t data_at;
    BasicHeader header;
};

// What testing the entry on a worker gave. The pipeline's lock guards the
// lines and the marks on them; the rest is the walk's once `done` is.
struct Outcome {
    std::string lines;            // the entry's console output handed over so far
    size_t final_bytes = 0;       // its first bytes, which the walk's own test would print too
    size_t printed = 0;           // its first bytes, which the walk printed
    bool done = false;
    std::atomic<bool> watched{false};   // the walk waits on it: each line is handed over at once
    bool tested = false;          // false: the worker could not read the file
    uint64_t errors = 0;
    bool ended = false;           // the run ended in the entry, with exit_code
    int exit_code = 0;
    bool reads_history = false;   // a match read what the entries before left
    std::vector<uint8_t> history; // the bytes the entry left at the buffer's start
};

// Entries that one worker tests in order: enough work for a hand-over from
// thread to thread to pay (the bytes they expand to, and 1 KiB for each).
enum { kBatchBytes = 256 << 10, kBatchEntries = 64, kEntryBytes = 1 << 10 };
constexpr std::chrono::milliseconds kShowEvery{100};
struct Batch {
    std::vector<Job> jobs;
    std::deque<Outcome> outcomes;
    size_t bytes = 0;
    size_t finished = 0;   // outcomes done (under the pipeline's lock)

    bool full() const { return bytes >= kBatchBytes || jobs.size() >= kBatchEntries; }
    void add(const Job &job) {
        jobs.push_back(job);
        outcomes.emplace_back();
        bytes += size_t(std::max(job.header.original_size, 0)) + kEntryBytes;
    }
};

class Pipeline;

// An engine run's exit on a worker or the scout comes back to the thread's
// job; its console output goes to the job's lines (nowhere for the scout).
thread_local std::jmp_buf back_from_engine;
thread_local int engine_exit_code;
thread_local Pipeline *engine_pipeline;
thread_local Outcome *collected;
thread_local std::string held_lines;   // the collected entry's, not yet handed over

void back_to_job(int code) {
    engine_exit_code = code;
    std::longjmp(back_from_engine, 1);
}

bool same_entry(const Job &job, int64_t data_at, const BasicHeader &walked) {
    return job.data_at == data_at && job.header.header_crc == walked.header_crc &&
           job.header.compressed_size == walked.compressed_size &&
           std::strcmp(job.header.stored_name, walked.stored_name) == 0;
}

class Pipeline {
public:
    // Starts with the entry the walk stands on; the scout reads on behind it.
    Pipeline(unsigned workers, const Job &first)
        : settings_(settings), specs_(file_specs), limit_(std::max(32u, 8 * workers)) {
        scout_ = std::thread([this, first] { scout(first); });
        for (unsigned i = 0; i < workers; i++) workers_.emplace_back([this] { work(); });
    }

    ~Pipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        room_.notify_all();
        scout_.join();
        for (std::thread &t : workers_) t.join();
    }

    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    // What a worker made of the entry the walk stands on, valid until the
    // next take; nullptr when the scout did not queue that entry.
    const Outcome *take(int64_t data_at, const BasicHeader &walked) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (!queue_.empty()) {
                const Batch &front = *queue_.front();
                while (next_ < front.jobs.size() && front.jobs[next_].data_at < data_at) next_++;
                if (next_ < front.jobs.size()) break;
                pop_front();
            }
            if (!queue_.empty() || scouted_) break;
            walk_.wait(lock);
        }
        if (queue_.empty() || !same_entry(queue_.front()->jobs[next_], data_at, walked)) return nullptr;
        Batch &front = *queue_.front();
        Outcome &outcome = front.outcomes[next_++];
        // The walk wakes when the batch is done, and a few times a second
        // meanwhile to print what the entry's worker wrote so far.
        outcome.watched = true;
        std::string shown;
        for (;;) {
            if (!outcome.done) walk_.wait_for(lock, kShowEvery, [&] { return front.finished == front.jobs.size(); });
            const bool done = outcome.done;
            shown.assign(outcome.lines, outcome.printed, outcome.final_bytes - outcome.printed);
            outcome.printed = outcome.final_bytes;
            if (!shown.empty()) {
                lock.unlock();
                out_text(shown.data(), long(shown.size()));
                out_flush();
                lock.lock();
            }
            if (done) return &outcome;
        }
    }

private:
    void pop_front() {
        queue_.pop_front();
        next_ = 0;
        if (started_) started_--;
        if (queue_.size() <= limit_ / 2) room_.notify_one();
    }

    // This thread's engine records as the walk's at its first test.
    void enter_engine() {
        settings = settings_;
        file_specs = specs_;
        output_sink.stream = output_sink.folder = -1;
        host_exit_hook = back_to_job;
        host_stdout_hook = collect_lines;
        host_pause_hook = hand_over_held;
        engine_pipeline = this;
    }

    // The lines of an entry that the walk does not wait on yet stay with
    // the worker, without a lock, until the entry is done.
    static void collect_lines(const void *bytes, long count) {
        if (!collected) return;
        held_lines.append(static_cast<const char *>(bytes), size_t(count));
        if (collected->watched.load(std::memory_order_relaxed)) hand_over_held();
    }

    // Also as a pause starts: the walk may come to the entry during the
    // pause, and the lines held until the pause ends would show late.
    static void hand_over_held() {
        if (!collected) return;
        std::lock_guard<std::mutex> lock(engine_pipeline->mutex_);
        hand_over(*collected);
    }

    // Until the entry reads the history before it, its lines are those that
    // the walk's own test of it would print.
    static void hand_over(Outcome &outcome) {
        outcome.lines += held_lines;
        held_lines.clear();
        if (!history_use.read) outcome.final_bytes = outcome.lines.size();
    }

    void finish(Batch &batch, Outcome &outcome) {
        std::lock_guard<std::mutex> lock(mutex_);
        hand_over(outcome);
        outcome.done = true;
        if (++batch.finished == batch.jobs.size()) walk_.notify_one();
    }

    // Queues the first entry and the entries behind it that the walk tests,
    // until the end marker or a header that ends the run.
    void scout(const Job &first) {
        enter_engine();
        archive.handle = -1;
        pending_ = std::make_shared<Batch>();
        pending_->add(first);
        if (setjmp(back_from_engine) == 0) read_headers(first.data_at + first.header.compressed_size);
        if (archive.handle >= 0) stream_close();
        std::unique_lock<std::mutex> lock(mutex_);
        if (!pending_->jobs.empty()) push(lock);
        scouted_ = true;
        walk_.notify_one();
    }

    void read_headers(int64_t next_header_at) {
        if (stream_open(settings.own_path) != 0 || stream_seek(next_header_at) != 0) return;
        while (load_header(false)) {
            // The entries the walk tests: selected, and not refused as encrypted.
            if (select_entry() != 0 && (!header.garbled || switch_on('G'))) {
                pending_->add(Job{stream_tell(), header});
                if (pending_->full()) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    if (!push(lock)) return;
                }
            }
            skip_entry_data();
        }
    }

    // Queues the pending batch, when there is room; false when stopping.
    bool push(std::unique_lock<std::mutex> &lock) {
        // A full queue waits until half of it is taken: fewer wake-ups.
        if (queue_.size() >= limit_) room_.wait(lock, [&] { return stopping_ || queue_.size() <= limit_ / 2; });
        if (stopping_) return false;
        queue_.push_back(std::exchange(pending_, std::make_shared<Batch>()));
        work_.notify_one();
        walk_.notify_one();
        return true;
    }

    void work() {
        enter_engine();
        const bool can_read = stream_open(settings.own_path) == 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stopping_ || started_ < queue_.size(); });
            if (stopping_) break;
            std::shared_ptr<Batch> batch = queue_[started_++];
            lock.unlock();
            bool going = can_read;
            for (size_t i = 0; i < batch->jobs.size(); i++) {
                if (going) going = test(batch->jobs[i], batch->outcomes[i]);
                finish(*batch, batch->outcomes[i]);
            }
            lock.lock();
        }
        if (can_read) stream_close();
    }

    // False when the run ends in the entry: the walk goes no further.
    static bool test(const Job &job, Outcome &outcome) {
        header = job.header;
        error_count = 0;
        history_use = HistoryUse{};
        if (setjmp(back_from_engine) == 0) {
            if (stream_seek(job.data_at) != 0) return true;
            collected = &outcome;
            test_accepted_entry();
        } else {
            outcome.ended = true;
            outcome.exit_code = engine_exit_code;
        }
        collected = nullptr;
        outcome.tested = true;
        outcome.errors = error_count;
        outcome.reads_history = history_use.read;
        outcome.history.assign(expand_buffer, expand_buffer + history_use.written);
        return !outcome.ended;
    }

    const RunSettings settings_;
    const FileSpecList specs_;
    const size_t limit_;   // queued batches at most
    std::mutex mutex_;
    std::condition_variable walk_, work_, room_;   // who waits: the walk, the workers, the scout
    std::deque<std::shared_ptr<Batch>> queue_;     // the batches to test, in order
    size_t started_ = 0;                            // the first started_ of them are taken by workers
    size_t next_ = 0;                               // the walk's next entry in the first
    bool scouted_ = false, stopping_ = false;
    std::shared_ptr<Batch> pending_;                // the scout's, until it is full
    std::thread scout_;
    std::vector<std::thread> workers_;
};

unsigned threads_asked = 1;   // 0: the cores, fewer for a small file
std::unique_ptr<Pipeline> pipeline;
// The last entry with code tables of its own that a worker decoded: the
// walk's tables are not yet its.
std::unique_ptr<Job> tables_of;

unsigned default_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }

// By default a worker for each MiB of the file from the first entry tested
// on, up to the cores: starting a thread costs about what decoding some
// hundred KiB does.
unsigned workers_for(int64_t data_at) {
    if (threads_asked) return threads_asked;
    struct stat info;
    const int64_t left = ::fstat(archive.handle, &info) == 0 ? info.st_size - data_at : 0;
    return unsigned(std::clamp<int64_t>(left >> 20, 1, default_threads()));
}

// Before the walk decodes an entry itself: its code tables become those of
// the last entry that built them, which a worker decoded. The walk decodes
// that entry again, without progress figures (it decoded well before, so
// only a break can end it), and keeps its buffer as it was. The buffer's
// copy is static: a break leaves the engine by a jump, past any destructor.
void take_code_tables() {
    if (!tables_of) return;
    static uint8_t window[EXPAND_BUFFER_SIZE];
    std::copy(expand_buffer, expand_buffer + EXPAND_BUFFER_SIZE, window);
    const BasicHeader walked = header;
    const int64_t data_at = stream_tell();
    const char indicator = settings.switch_flags['I' - 'A'];
    settings.switch_flags['I' - 'A'] = 1;
    header = tables_of->header;
    if (stream_seek(tables_of->data_at) == 0) {
        reset_descrambler();
        expand_compressed();
    }
    settings.switch_flags['I' - 'A'] = indicator;
    header = walked;
    stream_seek(data_at);
    std::copy(window, window + EXPAND_BUFFER_SIZE, expand_buffer);
    tables_of.reset();
}

// The lines that the walk printed while a worker tested the entry, which
// the walk's own test of the entry prints again: they are passed over.
std::string printed_ahead;
size_t passed_over = 0;
void (*console_after)(const void *, long);
void pass_over_printed(const void *bytes, long count);

void stop_passing_over() {
    if (host_stdout_hook == pass_over_printed) host_stdout_hook = console_after;
    printed_ahead.clear();
}

void pass_over_printed(const void *bytes, long count) {
    const char *text = static_cast<const char *>(bytes);
    long same = 0;
    while (same < count && passed_over < printed_ahead.size() && text[same] == printed_ahead[passed_over]) {
        same++;
        passed_over++;
    }
    if (same == count && passed_over < printed_ahead.size()) return;
    stop_passing_over();
    if (same < count) host_write_stdout(text + same, count - same);
}

void pass_over(const std::string &lines, size_t count) {
    if (!count) return;
    printed_ahead.assign(lines, 0, count);
    passed_over = 0;
    console_after = host_stdout_hook;
    host_stdout_hook = pass_over_printed;
}

// The engine's test of the entry the walk stands on: what a worker made of
// it. A small file is left to the walk alone.
int test_prepared_entry() {
    stop_passing_over();
    const int64_t data_at = stream_tell();
    if (!pipeline) {
        const unsigned workers = workers_for(data_at);
        if (workers < 2) {
            entry_test_hook = nullptr;
            return 0;
        }
        pipeline = std::make_unique<Pipeline>(workers, Job{data_at, header});
    }
    const BasicHeader walked = header;   // a copy: UBSan here takes a reference to the thread's header for a null one
    const Outcome *prepared = pipeline->take(data_at, walked);
    if (!prepared || !prepared->tested || prepared->reads_history) {
        take_code_tables();
        if (prepared) pass_over(prepared->lines, prepared->printed);
        return 0;
    }
    const Outcome &outcome = *prepared;
    if (outcome.ended) host_exit(outcome.exit_code);
    error_count += outcome.errors;
    std::copy(outcome.history.begin(), outcome.history.end(), expand_buffer);
    // A compressed entry with data reads at least one block head.
    if (header.entry_type != 3 && header.pack_method != 0 && header.original_size > 0)
        tables_of = std::make_unique<Job>(Job{data_at, header});
    skip_entry_data();
    return 1;
}

}  // namespace

void test_on_threads(unsigned threads) {
    stop_passing_over();
    pipeline.reset();
    tables_of.reset();
    threads_asked = threads;
    entry_test_hook = threads != 1 ? test_prepared_entry : nullptr;
}

}  // namespace zup_tool
