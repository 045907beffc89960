// Something that runs a batch of independent tasks, maybe on several
// threads at once: the compressor hands it the parts of one large input.
#ifndef ZUPSFX_MAKER_TASK_RUNNER_H
#define ZUPSFX_MAKER_TASK_RUNNER_H

#include <cstddef>
#include <functional>

namespace zup {

class TaskRunner {
public:
    // Runs task(0) to task(count - 1), in any order and maybe at once, and
    // returns when all have ended; an exception of a task is rethrown here.
    virtual void run_tasks(size_t count, const std::function<void(size_t)> &task) = 0;

protected:
    ~TaskRunner() = default;
};

}  // namespace zup

#endif
