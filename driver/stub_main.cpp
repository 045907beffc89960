// The self-extractor's entry point: the engine reads its own file.
#include "driver/driver.h"

int main(int argc, char **argv) { return zupsfx_main(argc, argv, nullptr); }
