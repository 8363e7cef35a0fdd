// User-mode helper: programs started from kernel side with posix_spawn.
#include "khost/umh.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "khost/context.h"
#include "vx_root.h"

namespace kh {

// Starts a program with posix_spawn in the khost root, with a copy of the given environment plus
// VARNEX_ROOT when a root is set. Only UMH_WAIT_PROC waits for the program's end; the other modes
// return 0 once it has started, and a detached thread reaps it.
int call_usermodehelper(const char* path, char* const argv[], char* const envp[], int wait) {
  might_sleep("call_usermodehelper");
  if (!path || !argv) return -EINVAL;
  if (wait < UMH_NO_WAIT || wait > UMH_WAIT_PROC) return -EINVAL;

  std::vector<std::string> env;
  for (char* const* e = envp; e && *e; ++e) env.emplace_back(*e);
  const std::string& root = vxroot::root();
  if (!root.empty()) env.push_back("VARNEX_ROOT=" + root);
  std::vector<char*> envv;
  // These pointers reach into env, which must not grow from here on: growing could move the
  // strings.
  for (std::string& s : env) envv.push_back(s.data());
  envv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, root.empty() ? "/" : root.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path, &fa, nullptr, argv, envv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -rc;

  if (wait == UMH_WAIT_PROC) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -errno;
    }
    // This is the raw wait status, not the exit code: exit(3) comes back as 768.
    return status;
  }
  // Not waited for: reap it in the background so it leaves no zombie.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace kh
