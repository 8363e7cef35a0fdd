// The lock that lets one upgrade run at a time: a write lock (fcntl) on a file of root's alone,
// held for the run's whole life and released by the kernel when the run ends, however it ends.
#pragma once

#include <sys/types.h>

#include <string>

namespace upgradelock {

struct Outcome {
    int fd = -1;        // holds the lock: kept open for the rest of the run (closed on exec)
    bool busy = false;  // another run holds it
    pid_t holder = 0;   // that run's pid, when the kernel tells it
    std::string why;    // else why the file could not be locked
};

// Takes the lock on the (resolved) file at path, creating it. The file holds nothing: the kernel
// tells who holds the lock.
Outcome Take(const std::string &path);

}  // namespace upgradelock
