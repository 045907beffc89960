// Jobs run on worker threads, as many as asked or one per core, up to 16
// (a compressing job needs up to some 20 MB besides its data), with their
// results handed out in job order. The workers run at most two jobs per
// worker ahead of the taker and, beyond the job the taker waits for, keep
// the weight of the jobs in flight (their input bytes, say) within a limit,
// so memory stays bounded. A job's exception is rethrown when its result is
// taken. A job may split its work into tasks (run_tasks): idle workers take
// them before they start another job, and the job's own thread runs them
// too, so the parts of one large job share the workers with the others.
#ifndef ZUPSFX_MAKER_ORDERED_WORK_H
#define ZUPSFX_MAKER_ORDERED_WORK_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "maker/task_runner.h"

namespace zup {

template <class Result>
class OrderedWork final : public TaskRunner {
public:
    OrderedWork(size_t count, std::function<Result(size_t)> job, std::function<uint64_t(size_t)> weight,
                uint64_t weight_limit, unsigned workers = 0)
        : count_(count), job_(std::move(job)), weight_(std::move(weight)), weight_limit_(weight_limit) {
        workers = std::clamp(workers ? workers : std::thread::hardware_concurrency(), 1u, 16u);
        slots_.resize(2 * workers);
        for (unsigned i = 0; i < workers; i++) threads_.emplace_back([this] { work(); });
    }
    ~OrderedWork() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread &t : threads_) t.join();
    }
    OrderedWork(const OrderedWork &) = delete;
    OrderedWork &operator=(const OrderedWork &) = delete;

    // The result of the next job in order, waiting for it; `while_waiting`
    // (when given) runs about every 200 ms of the wait.
    Result take(const std::function<void()> &while_waiting = {}) {
        std::unique_lock<std::mutex> lock(mutex_);
        Slot &slot = slots_[taken_ % slots_.size()];
        while (!changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return slot.ready; })) {
            if (!while_waiting) continue;
            lock.unlock();
            while_waiting();
            lock.lock();
        }
        slot.ready = false;
        in_flight_ -= weight_(taken_++);
        changed_.notify_all();
        if (slot.error) std::rethrow_exception(std::exchange(slot.error, nullptr));
        return std::move(slot.result);
    }

    void run_tasks(size_t count, const std::function<void(size_t)> &task) override {
        Tasks tasks;
        tasks.task = &task;
        tasks.count = count;
        std::unique_lock<std::mutex> lock(mutex_);
        if (count) open_tasks_.push_back(&tasks);
        changed_.notify_all();
        while (tasks.started < count) run_task(tasks, lock);
        changed_.wait(lock, [&] { return tasks.ended == count; });
        if (tasks.error) std::rethrow_exception(tasks.error);
    }

private:
    // A batch of tasks of one job; it is open while some have not started.
    struct Tasks {
        const std::function<void(size_t)> *task = nullptr;
        size_t count = 0, started = 0, ended = 0;
        std::exception_ptr error;   // the first task's exception
    };
    struct Slot {
        Result result{};
        std::exception_ptr error;
        bool ready = false;
    };

    bool can_start() const {
        return started_ < count_ && started_ < taken_ + slots_.size() &&
               (started_ == taken_ || in_flight_ + weight_(started_) <= weight_limit_);
    }

    // Runs the next task of `tasks` with the lock released.
    void run_task(Tasks &tasks, std::unique_lock<std::mutex> &lock) {
        size_t index = tasks.started++;
        if (tasks.started == tasks.count) open_tasks_.erase(std::find(open_tasks_.begin(), open_tasks_.end(), &tasks));
        lock.unlock();
        std::exception_ptr error;
        try {
            (*tasks.task)(index);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !tasks.error) tasks.error = error;
        if (++tasks.ended == tasks.count) changed_.notify_all();
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !open_tasks_.empty() || can_start(); });
            if (stopping_) return;
            if (!open_tasks_.empty()) {
                run_task(*open_tasks_.front(), lock);
                continue;
            }
            size_t index = started_++;
            in_flight_ += weight_(index);
            lock.unlock();
            Result result{};
            std::exception_ptr error;
            try {
                result = job_(index);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            Slot &slot = slots_[index % slots_.size()];
            slot.result = std::move(result);
            slot.error = error;
            slot.ready = true;
            changed_.notify_all();
        }
    }

    const size_t count_;
    const std::function<Result(size_t)> job_;
    const std::function<uint64_t(size_t)> weight_;
    const uint64_t weight_limit_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    std::vector<Tasks *> open_tasks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t started_ = 0, taken_ = 0;
    uint64_t in_flight_ = 0;
    bool stopping_ = false;
};

}  // namespace zup

#endif
