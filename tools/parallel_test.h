// Testing the entries of one self-extracting file on several threads.
#ifndef ZUPSFX_TOOLS_PARALLEL_TEST_H
#define ZUPSFX_TOOLS_PARALLEL_TEST_H

namespace zup_tool {

// The cores zup uses by default, at most 16.
unsigned default_threads();

// For the engine runs that follow on this thread: with more than one thread,
// the entries that a test run checks are decoded on `threads` worker threads
// at once, while the run prints everything in order exactly as it would
// alone; with one, the run tests every entry itself.
void test_on_threads(unsigned threads);

}  // namespace zup_tool

#endif
