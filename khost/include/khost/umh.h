// User-mode helper: runs a program from kernel side, as the kernel's helper does.
#pragma once

namespace kh {

enum UmhWait : int {
  UMH_NO_WAIT = 0,    // return once the request is queued
  UMH_WAIT_EXEC = 1,  // return once the program has started
  UMH_WAIT_PROC = 2,  // return when it has ended
};

// Runs path with argv and envp (both nullptr-terminated) in the root directory. With
// UMH_WAIT_PROC the result is the wait status (exit code << 8, or the signal); otherwise 0 once
// started. A negative result is -errno when it could not be started. May sleep.
// When khost runs under a root other than "/", VARNEX_ROOT is added to the environment so that
// the system's own programs started this way see the same root.
int call_usermodehelper(const char* path, char* const argv[], char* const envp[], int wait);

}  // namespace kh
