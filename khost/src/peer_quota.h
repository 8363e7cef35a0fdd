// The connections khost holds for users other than root: at most kConnsPerUser of one user, and
// those of all such users together below the descriptor limit less a reserve kept for root, so
// that users who connect and send nothing can neither starve root nor exhaust khost's descriptors.
#pragma once

#include <cstddef>

namespace kh {

struct Peer;

constexpr size_t kConnsPerUser = 256;
// The descriptors kept for root and khost itself: a quarter of the limit, at least this many.
constexpr size_t kRootReserveMin = 256;

// Whether the peer's connections count: every user's but root's (and khost's own user's, whose
// machine it is when khost does not run as root).
bool peer_counted(const Peer& p);
// Counts a connection of the peer: 0, or -EMFILE when its user, or all counted users together,
// hold as many as they may (nothing is counted then).
int peer_conn_take(const Peer& p);
// Gives back a connection that peer_conn_take counted.
void peer_conn_give(const Peer& p);
// The most connections all counted users may hold together under the current descriptor limit.
size_t peer_conns_total_limit();

}  // namespace kh
