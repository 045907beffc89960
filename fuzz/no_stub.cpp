// The fuzz build has no stub built in: the seeds and checks never need one.
#include <cstdint>

extern "C" {
extern const uint8_t zupsfx_stub_begin[1] = {0};
extern const uint8_t zupsfx_stub_end[1] = {0};
}
