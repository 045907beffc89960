// PER_THREAD marks the engine's records that reading headers and testing an
// entry use. zup's build of the engine (ZUPSFX_THREADS) gives every thread
// its own, so that several threads test entries of one file at once; in the
// stub's build the mark is empty and they are plain globals. The records
// are plain data, so the compiler's own mark serves: it needs no
// initialisation calls at each use, as thread_local can.
#ifndef ZUPSFX_BASE_PER_THREAD_H
#define ZUPSFX_BASE_PER_THREAD_H

#ifdef ZUPSFX_THREADS
#define PER_THREAD __thread
#else
#define PER_THREAD
#endif

#endif
