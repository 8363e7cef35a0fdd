// The test program's own pthread_create: found before the C library's (std::thread and khost
// reach it through the dynamic linker), it counts each thread started and hands the start on to
// the next definition, the C library's or a sanitizer's.
#include "thread_starts.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace {

std::atomic<size_t> g_threads_started{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const int rc = next(thread, attr, start, arg);
  if (rc == 0) g_threads_started.fetch_add(1, std::memory_order_relaxed);
  return rc;
}

namespace khtest {

size_t threads_started() { return g_threads_started.load(std::memory_order_relaxed); }

}  // namespace khtest
