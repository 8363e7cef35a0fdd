// Root prefix resolver shared by khost, its modules and every program.
#include "vx_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace vxroot {
namespace {

// Every trailing slash goes, so "/" becomes "" and "/tmp/r//" becomes "/tmp/r"; resolve can then
// append "/" and a component without doubling the slash.
std::string normalise_root(std::string_view dir) {
  std::string r(dir);
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r;
}

struct RootState {
  std::mutex lock;
  std::string dir;
  bool loaded = false;
};

RootState& state() {
  static RootState s;
  return s;
}

}  // namespace

const std::string& root() {
  RootState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // The environment is read once, on first use. A set_root before that marks the state loaded, so
  // VARNEX_ROOT is then not read at all.
  if (!s.loaded) {
    const char* env = std::getenv("VARNEX_ROOT");
    s.dir = normalise_root(env ? env : "");
    s.loaded = true;
  }
  return s.dir;
}

void set_root(std::string_view dir) {
  RootState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.dir = normalise_root(dir);
  s.loaded = true;
}

int resolve(std::string_view path, std::string& out) {
  if (path.empty() || path.front() != '/') {
    out.assign(path);
    return 0;
  }
  // Lexical normalisation: "." is dropped, ".." pops a component and may not climb above "/".
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    i = j;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // For "/a/../../b" the first ".." pops "a" and the second finds nothing to pop, so the path
      // is refused and out keeps its old content.
      if (parts.empty()) return -EINVAL;
      parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  // With the root "/tmp/r", "/etc//x/./y" leaves the parts etc, x and y and gives
  // "/tmp/r/etc/x/y".
  std::string r = root();
  for (std::string_view c : parts) {
    r += '/';
    r += c;
  }
  if (r.empty()) r = "/";
  // A trailing slash names a directory; keep it so callers can append names.
  if (path.back() == '/' && r.back() != '/') r += '/';
  out = std::move(r);
  return 0;
}

std::string path(std::string_view literal) {
  std::string out;
  return resolve(literal, out) == 0 ? out : std::string();
}

std::string system_path(std::string_view real) {
  std::string dir = root();
  // The root as set, then as its real path, since a canonical path names it by the latter.
  for (int pass = 0; pass < 2 && !dir.empty(); ++pass) {
    // The character after the prefix must be a slash, otherwise "/tmp/root2/a" would count as
    // lying under "/tmp/root".
    if (real.substr(0, dir.size()) == dir && (real.size() == dir.size() || real[dir.size()] == '/'))
      return real.size() == dir.size() ? std::string("/") : std::string(real.substr(dir.size()));
    char* canonical = ::realpath(dir.c_str(), nullptr);
    if (canonical == nullptr) break;
    // Compared before dir is overwritten: when the real path equals the root as set, a second pass
    // would only repeat the first.
    const bool same = dir == canonical;
    dir = normalise_root(canonical);
    std::free(canonical);
    if (same) break;
  }
  return std::string();
}

bool environ_in_root(std::string_view env) {
  const std::string& mine = root();
  if (mine.empty()) return true;
  constexpr std::string_view kKey = "VARNEX_ROOT=";
  for (size_t at = 0; at < env.size();) {
    size_t end = env.find('\0', at);
    if (end == std::string_view::npos) end = env.size();
    const std::string_view entry = env.substr(at, end - at);
    // The first VARNEX_ROOT entry decides. It is normalised like our own root, so "/tmp/r/" and
    // "/tmp/r" match.
    if (entry.substr(0, kKey.size()) == kKey) return normalise_root(entry.substr(kKey.size())) == mine;
    at = end + 1;
  }
  return false;
}

}  // namespace vxroot

extern "C" int VXROOT_Resolve(const char* path, char* out, size_t outLen) {
  if (path == nullptr || out == nullptr || outLen == 0) return -EINVAL;
  std::string r;
  int rc = vxroot::resolve(path, r);
  if (rc != 0) return rc;
  // The terminator needs a byte too: a path of 10 characters fits only when outLen is at least 11.
  if (r.size() + 1 > outLen) return -ENAMETOOLONG;
  std::memcpy(out, r.c_str(), r.size() + 1);
  return 0;
}
