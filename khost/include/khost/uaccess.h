// Copies between kernel memory and the memory of the program a request acts for.
// The program is the peer of the device connection the request came from (never a pid named in
// a message); with no such peer (in-process tests) the "user" memory is khost's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace kh {

// Both return the number of bytes NOT copied (0 on success), as the kernel does. A read that
// fails part way leaves the uncopied tail of `to` zero-filled. Both may sleep. On a kernel
// thread (kthread, work-queue worker, timer or completion thread) there is no user memory: both
// copy nothing unless a UserMemoryOf guard names a process.
size_t copy_from_user(void* to, uint64_t from, size_t n);
size_t copy_to_user(uint64_t to, const void* from, size_t n);

// Marks the calling thread as a kernel thread (no user memory of its own). khost's threads call
// it when they start.
void set_kernel_thread();
bool is_kernel_thread();

// Makes user copies of the calling thread go to process `pid` until the guard leaves scope.
class UserMemoryOf {
 public:
  explicit UserMemoryOf(pid_t pid);
  ~UserMemoryOf();
  UserMemoryOf(const UserMemoryOf&) = delete;
  UserMemoryOf& operator=(const UserMemoryOf&) = delete;

 private:
  pid_t saved_;
};

}  // namespace kh
