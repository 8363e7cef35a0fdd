// Per-user and overall counts of the connections of users other than root.
#include "peer_quota.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "unix_server.h"

namespace kh {
namespace {

struct Counts {
  std::mutex mu;
  std::map<uid_t, size_t> by_user;
  size_t total = 0;
};

Counts& counts() {
  // Never destroyed: connections may still end while the process exits.
  static Counts* c = new Counts();
  return *c;
}

}  // namespace

bool peer_counted(const Peer& p) { return p.uid != 0 && p.uid != ::geteuid(); }

size_t peer_conns_total_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  // The limit is read each time: it may be changed while khost runs.
  const size_t limit = rl.rlim_cur == RLIM_INFINITY ? SIZE_MAX / 2 : static_cast<size_t>(rl.rlim_cur);
  const size_t reserve = std::max(kRootReserveMin, limit / 4);
  return limit > reserve ? limit - reserve : 0;
}

int peer_conn_take(const Peer& p) {
  if (!peer_counted(p)) return 0;
  const size_t total_limit = peer_conns_total_limit();
  Counts& c = counts();
  std::lock_guard<std::mutex> g(c.mu);
  size_t& mine = c.by_user[p.uid];
  if (mine >= kConnsPerUser || c.total >= total_limit) {
    if (mine == 0) c.by_user.erase(p.uid);
    return -EMFILE;
  }
  ++mine;
  ++c.total;
  return 0;
}

void peer_conn_give(const Peer& p) {
  if (!peer_counted(p)) return;
  Counts& c = counts();
  std::lock_guard<std::mutex> g(c.mu);
  auto it = c.by_user.find(p.uid);
  if (it == c.by_user.end()) return;
  if (--it->second == 0) c.by_user.erase(it);
  --c.total;
}

}  // namespace kh
