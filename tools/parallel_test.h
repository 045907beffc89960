// Testing the entries of one self-extracting file on several threads.
#ifndef ZUPSFX_TOOLS_PARALLEL_TEST_H
#define ZUPSFX_TOOLS_PARALLEL_TEST_H

namespace zup_tool {

// For the engine runs that follow on this thread: with more than one thread,
// the entries that a test run checks are decoded on `threads` worker threads
// at once, while the run prints everything in order exactly as it would
// alone; with one, the run tests every entry itself; with 0, one thread per
// core, or fewer for a small file (none below 2 MiB).
void test_on_threads(unsigned threads);

}  // namespace zup_tool

#endif
