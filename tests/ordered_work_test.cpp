// The parallel entry building: results in job order however the jobs
// finish, the weight limit, a job's exception at its place, and the tasks
// a job hands to the other workers.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "maker/ordered_work.h"

namespace {

using zup::OrderedWork;

TEST(OrderedWork, ResultsComeInJobOrder) {
    // Early jobs take longest, so later ones finish first.
    OrderedWork<size_t> work(
        200,
        [](size_t i) {
            if (i < 20) std::this_thread::sleep_for(std::chrono::milliseconds(20 - i));
            return i * 3;
        },
        [](size_t) { return uint64_t(1); }, 1000);
    for (size_t i = 0; i < 200; i++) ASSERT_EQ(work.take(), i * 3);
}

TEST(OrderedWork, NoWeightRoomRunsOneJobAtATime) {
    std::atomic<int> running{0}, most{0};
    OrderedWork<int> work(
        30,
        [&](size_t i) {
            int now = ++running;
            most = std::max(most.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --running;
            return int(i);
        },
        [](size_t) { return uint64_t(10); }, 0);
    for (int i = 0; i < 30; i++) ASSERT_EQ(work.take(), i);
    EXPECT_EQ(most.load(), 1);
}

TEST(OrderedWork, ExceptionComesAtItsJob) {
    OrderedWork<int> work(
        100,
        [](size_t i) {
            if (i == 5) throw std::runtime_error("job 5");
            return int(i);
        },
        [](size_t) { return uint64_t(1); }, 1000);
    for (int i = 0; i < 5; i++) ASSERT_EQ(work.take(), i);
    EXPECT_THROW(work.take(), std::runtime_error);
}  // the workers still running stop and are joined here

// One job's tasks run on idle workers too, while the next jobs wait for
// them; every task runs once.
TEST(OrderedWork, TasksOfAJobRunOnSeveralWorkers) {
    std::atomic<int> running{0}, most{0};
    std::vector<std::atomic<int>> runs(40);
    OrderedWork<int> work(
        3,
        [&](size_t i) {
            if (i == 0)
                work.run_tasks(runs.size(), [&](size_t t) {
                    int now = ++running;
                    most = std::max(most.load(), now);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    --running;
                    runs[t]++;
                });
            return int(i);
        },
        [](size_t) { return uint64_t(1); }, 1000, 4);
    for (int i = 0; i < 3; i++) ASSERT_EQ(work.take(), i);
    EXPECT_GT(most.load(), 1);
    for (auto &n : runs) EXPECT_EQ(n.load(), 1);
}

// A task's exception comes back from run_tasks, after every task has ended.
TEST(OrderedWork, TaskExceptionComesBackToItsJob) {
    std::atomic<int> ended{0};
    OrderedWork<int> work(
        1,
        [&](size_t) {
            try {
                work.run_tasks(20, [&](size_t t) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    ended++;
                    if (t == 7) throw std::runtime_error("task 7");
                });
            } catch (const std::runtime_error &) {
                return ended.load();
            }
            return -1;
        },
        [](size_t) { return uint64_t(1); }, 1000, 4);
    EXPECT_EQ(work.take(), 20);
}

}  // namespace
