// Testing entries on several threads. The engine's walk keeps its thread and
// prints every line itself, in order: at each entry it tests, it takes what a
// worker made of that entry (the entry's lines, its errors, whether the run
// ended there, and the bytes it left at the buffer's start, the history of
// the entries after it) instead of decoding the entry. A scout thread reads
// the headers ahead of the walk, as the walk will, and queues the entries it
// will test; the workers take them in order. Each thread has its own engine
// records and its own stream on the file.
//
// The walk keeps its buffer as it would be had it decoded every entry (each
// result's bytes go into it), so an entry whose matches reach back before
// its first byte, which a worker cannot decode alone, is tested by the walk
// itself: exactly as a run on one thread.
#include "tools/parallel_test.h"

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// What testing the entry on a worker gave.
struct Outcome {
    bool tested = false;          // false: the worker could not read the file
    std::string lines;            // the entry's console output
    uint64_t errors = 0;
    bool ended = false;           // the run ended in the entry, with exit_code
    int exit_code = 0;
    bool reads_history = false;   // a match read what the entries before left
    std::vector<uint8_t> history; // the bytes the entry left at the buffer's start
};

struct Item {
    explicit Item(const Job &entry) : job(entry) {}
    Job job;
    bool done = false;
    Outcome outcome;
};

// An engine run's exit on a worker or the scout comes back to the thread's
// job; its console output goes to the job's lines (nowhere for the scout).
thread_local std::jmp_buf back_from_engine;
thread_local int engine_exit_code;
thread_local std::string *collected_lines;

void back_to_job(int code) {
    engine_exit_code = code;
    std::longjmp(back_from_engine, 1);
}

void collect_lines(const void *bytes, long count) {
    if (collected_lines) collected_lines->append(static_cast<const char *>(bytes), size_t(count));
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
        queue_.push_back(std::make_shared<Item>(first));
        scout_ = std::thread([this, next = first.data_at + first.header.compressed_size] { scout(next); });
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

    // The finished item of the entry the walk stands on; nullptr when the
    // scout did not queue it or no worker started it (the walk tests it).
    std::shared_ptr<Item> take(int64_t data_at, const BasicHeader &walked) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (!queue_.empty() && queue_.front()->job.data_at < data_at) pop_front();
            if (!queue_.empty() || scouted_) break;
            walk_.wait(lock);
        }
        if (queue_.empty() || !same_entry(queue_.front()->job, data_at, walked)) return nullptr;
        const bool started = started_ > 0;
        std::shared_ptr<Item> item = pop_front();
        if (!started) return nullptr;
        walk_.wait(lock, [&] { return item->done; });
        return item;
    }

private:
    std::shared_ptr<Item> pop_front() {
        std::shared_ptr<Item> item = std::move(queue_.front());
        queue_.pop_front();
        if (started_) started_--;
        if (queue_.size() == limit_ / 2) room_.notify_one();
        return item;
    }

    // This thread's engine records as the walk's at its first test.
    void enter_engine() {
        settings = settings_;
        file_specs = specs_;
        output_sink.stream = output_sink.folder = -1;
        host_exit_hook = back_to_job;
        host_stdout_hook = collect_lines;
    }

    // Reads the headers from next_header_at on, queueing the entries that the
    // walk tests (selected, and not refused as encrypted), until the end
    // marker or a header that ends the run.
    void scout(int64_t next_header_at) {
        enter_engine();
        archive.handle = -1;
        if (setjmp(back_from_engine) == 0) read_headers(next_header_at);
        if (archive.handle >= 0) stream_close();
        std::lock_guard<std::mutex> lock(mutex_);
        scouted_ = true;
        walk_.notify_one();
    }

    void read_headers(int64_t next_header_at) {
        if (stream_open(settings.own_path) != 0 || stream_seek(next_header_at) != 0) return;
        while (load_header(false) && queue_if_tested()) skip_entry_data();
    }

    // False when the pipeline stops.
    bool queue_if_tested() {
        if (select_entry() == 0 || (header.garbled && !switch_on('G'))) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        // A full queue waits until half of it is taken: fewer wake-ups.
        if (queue_.size() >= limit_) room_.wait(lock, [&] { return stopping_ || queue_.size() <= limit_ / 2; });
        if (stopping_) return false;
        queue_.push_back(std::make_shared<Item>(Job{stream_tell(), header}));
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
            std::shared_ptr<Item> item = queue_[started_++];
            lock.unlock();
            if (can_read) test(*item);
            lock.lock();
            item->done = true;
            walk_.notify_one();
        }
        if (can_read) stream_close();
    }

    static void test(Item &item) {
        Outcome &outcome = item.outcome;
        header = item.job.header;
        error_count = 0;
        collected_lines = &outcome.lines;
        if (setjmp(back_from_engine) == 0) {
            if (stream_seek(item.job.data_at) != 0) {
                collected_lines = nullptr;
                return;
            }
            test_accepted_entry();
        } else {
            outcome.ended = true;
            outcome.exit_code = engine_exit_code;
        }
        collected_lines = nullptr;
        outcome.tested = true;
        outcome.errors = error_count;
        outcome.reads_history = history_use.read;
        outcome.history.assign(expand_buffer, expand_buffer + history_use.written);
    }

    const RunSettings settings_;
    const FileSpecList specs_;
    const size_t limit_;   // queued entries at most
    std::mutex mutex_;
    std::condition_variable walk_, work_, room_;   // who waits: the walk, the workers, the scout
    std::deque<std::shared_ptr<Item>> queue_;   // the entries to test, in order
    size_t started_ = 0;                         // the first started_ of them are taken by workers
    bool scouted_ = false, stopping_ = false;
    std::thread scout_;
    std::vector<std::thread> workers_;
};

unsigned worker_count = 1;
std::unique_ptr<Pipeline> pipeline;

// The engine's test of the entry the walk stands on: what a worker made of it.
int test_prepared_entry() {
    const int64_t data_at = stream_tell();
    if (!pipeline) pipeline = std::make_unique<Pipeline>(worker_count, Job{data_at, header});
    std::shared_ptr<Item> item = pipeline->take(data_at, header);
    if (!item || !item->outcome.tested || item->outcome.reads_history) return 0;
    const Outcome &outcome = item->outcome;
    out_text(outcome.lines.data(), long(outcome.lines.size()));
    out_flush();
    if (outcome.ended) host_exit(outcome.exit_code);
    error_count += outcome.errors;
    std::copy(outcome.history.begin(), outcome.history.end(), expand_buffer);
    skip_entry_data();
    return 1;
}

}  // namespace

unsigned default_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }

void test_on_threads(unsigned threads) {
    pipeline.reset();
    worker_count = threads;
    entry_test_hook = threads > 1 ? test_prepared_entry : nullptr;
}

}  // namespace zup_tool
