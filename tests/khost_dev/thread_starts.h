// How many threads this test program has started, for tests that check that some work costs
// khost no thread even for a moment.
#pragma once

#include <cstddef>

namespace khtest {

// Every thread started by the process so far (each pthread_create that succeeded).
size_t threads_started();

}  // namespace khtest
