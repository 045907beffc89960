// The fuzz build has no stub built in: the seeds and checks never need one.
#include "maker/archive_writer.h"

const zup::BuiltInStub zup::kBuiltInStubs[] = {{nullptr, nullptr, nullptr}};
