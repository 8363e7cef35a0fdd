// Copies between kernel memory and the memory of the process a request acts for.
#include "khost/uaccess.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "khost/context.h"

namespace kh {
namespace {

thread_local pid_t t_user_pid = 0;  // 0: khost's own memory (in-process callers)
thread_local bool t_kernel_thread = false;

// A kernel thread reaches no user memory unless it was told whose memory to use.
bool no_user_memory() { return t_kernel_thread && t_user_pid == 0; }

pid_t user_pid() { return t_user_pid != 0 ? t_user_pid : getpid(); }

// Transfers as much of the range as is accessible; returns the bytes done.
size_t transfer(bool read, void* local, uint64_t remote, size_t n) {
  size_t done = 0;
  while (done < n) {
    iovec l{static_cast<char*>(local) + done, n - done};
    iovec r{reinterpret_cast<void*>(remote + done), n - done};
    ssize_t got = read ? process_vm_readv(user_pid(), &l, 1, &r, 1, 0)
                       : process_vm_writev(user_pid(), &l, 1, &r, 1, 0);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace

size_t copy_from_user(void* to, uint64_t from, size_t n) {
  might_sleep("copy_from_user");
  if (n == 0) return 0;
  if (!to || from == 0 || no_user_memory()) {
    if (to) std::memset(to, 0, n);
    return n;
  }
  size_t done = transfer(true, to, from, n);
  if (done < n) std::memset(static_cast<char*>(to) + done, 0, n - done);
  return n - done;
}

size_t copy_to_user(uint64_t to, const void* from, size_t n) {
  might_sleep("copy_to_user");
  if (n == 0) return 0;
  if (!from || to == 0 || no_user_memory()) return n;
  return n - transfer(false, const_cast<void*>(from), to, n);
}

void set_kernel_thread() { t_kernel_thread = true; }
bool is_kernel_thread() { return t_kernel_thread; }

UserMemoryOf::UserMemoryOf(pid_t pid) : saved_(t_user_pid) { t_user_pid = pid; }
UserMemoryOf::~UserMemoryOf() { t_user_pid = saved_; }

}  // namespace kh
