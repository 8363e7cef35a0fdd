// khostctl: command-line client of khost's control socket <root>/run/khost.sock.
//   khostctl [--root DIR] insmod PATH | rmmod NAME | lsmod | dmesg | stop
//   khostctl [--root DIR] clock get | clock set [--factor F] [--wall SEC] | clock step --ms N|--ns N
//            | clock round --thread NAME (one round of a sleeping thread's loop, e.g. PingWorkQueue)
//   khostctl [--root DIR] san load [FILE] | show | clear | link NAME up|down | counters DEVICE
//            (show: the arrays with what each received from the host, then the path devices)
//   khostctl [--root DIR] san gen arrays=N,luns=M,paths=P[,protocol=nvme|scsi][,capacity=SIZE]
//   khostctl [--root DIR] san stats     devices, bytes per path device, khost's threads and fds
//   khostctl [--root DIR] san fault SCOPE ID JSON | san fault SCOPE ID clear
//   khostctl [--root DIR] san answer lun|link ID JSON | san answer lun|link ID clear
//   khostctl [--root DIR] san owner ARRAY:LUN work=C [owner=C]
//   khostctl [--root DIR] san lun ARRAY:LUN set JSON | unmap | map
//   khostctl [--root DIR] san rescan DEVICE    a path device takes its LUN's current size
//   khostctl [--root DIR] san alarms-reset [ARRAY]   forgets the alarms received and raised
//   khostctl [--root DIR] disks [--follow]   block devices; --follow then prints add, remove and
//                                            change as they happen, until interrupted
//   khostctl [--root DIR] json '{"cmd": ...}'      any request, reply printed as JSON
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "khostctl_san_text.h"
#include "vx_root.h"

namespace {

using nlohmann::json;

int usage() {
  std::fprintf(stderr,
               "usage: khostctl [--root DIR] COMMAND\n"
               "  insmod PATH | rmmod NAME | lsmod | dmesg | stop\n"
               "  clock get | clock set [--factor F] [--wall SEC] | clock step --ms N | --ns N\n"
               "  clock round --thread NAME\n"
               "  san load [FILE] | san show | san clear | san link NAME up|down\n"
               "  san gen arrays=N,luns=M,paths=P[,protocol=nvme|scsi][,capacity=SIZE] | san stats\n"
               "  san fault SCOPE ID JSON | san fault SCOPE ID clear | san counters DEVICE\n"
               "  san answer lun|link ID JSON | san answer lun|link ID clear\n"
               "  san owner ARRAY:LUN work=C [owner=C]\n"
               "  san pr HOSTPORT|TARGETPORT ARRAY:LUN ACTION [key=N] [sa_key=N] [type=T] [aptpl=1]\n"
               "  san lun ARRAY:LUN set JSON | san lun ARRAY:LUN unmap | map [HOSTPORT] | san rescan DEVICE\n"
               "  san alarms-reset [ARRAY]\n"
               "  disks [--follow]\n"
               "  json REQUEST\n");
  return 2;
}

std::optional<json> number_arg(const std::string& text, bool integer) {
  char* end = nullptr;
  if (integer) {
    if (text.empty() || text[0] == '-') return std::nullopt;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE) return std::nullopt;
    return json(static_cast<uint64_t>(v));
  }
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || *end != '\0') return std::nullopt;
  return json(v);
}

// Builds the request from the words after the options; nullopt on a usage error.
// san words -> {"cmd":"san","op":...}; scopes are link, port, controller, lun and array.
std::optional<json> build_san_request(const std::vector<std::string>& w) {
  const std::string op = w.size() > 1 ? w[1] : "show";
  json req{{"cmd", "san"}, {"op", op}};
  if ((op == "show" || op == "clear" || op == "stats") && w.size() <= 2) return req;
  if (op == "gen" && w.size() == 3) {
    req["op"] = "load";
    req["gen"] = w[2];
    return req;
  }
  if (op == "load" && w.size() <= 3) {
    if (w.size() == 3) {
      char* r = ::realpath(w[2].c_str(), nullptr);
      req["file"] = r ? std::string(r) : w[2];
      std::free(r);
    }
    return req;
  }
  if (op == "link" && w.size() == 4 && (w[3] == "up" || w[3] == "down")) {
    req["link"] = w[2];
    req["up"] = w[3] == "up";
    return req;
  }
  // san pr HOSTPORT|TARGETPORT ARRAY:LUN ACTION [key=N] [sa_key=N] [type=T] [aptpl=1]
  if (op == "pr" && w.size() >= 5) {
    req["nexus"] = w[2];
    req["lun"] = w[3];
    req["action"] = w[4];
    for (size_t i = 5; i < w.size(); ++i) {
      const size_t eq = w[i].find('=');
      if (eq == std::string::npos) return std::nullopt;
      const std::string k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
      try {
        if (k == "key" || k == "sa_key") req[k] = std::stoull(v, nullptr, 0);
        else if (k == "type") req[k] = std::stoi(v);
        else if (k == "aptpl") req[k] = v == "1";
        else return std::nullopt;
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    return req;
  }
  if (op == "alarms-reset" && w.size() <= 3) {
    if (w.size() == 3) req["array"] = w[2];
    return req;
  }
  if ((op == "counters" || op == "rescan") && w.size() == 3) {
    req["device"] = w[2];
    return req;
  }
  if (op == "owner" && (w.size() == 4 || w.size() == 5)) {
    req["lun"] = w[2];
    for (size_t i = 3; i < w.size(); ++i) {
      const size_t eq = w[i].find('=');
      if (eq == std::string::npos) return std::nullopt;
      const std::string key = w[i].substr(0, eq);
      if ((key != "work" && key != "owner") || req.contains(key)) return std::nullopt;
      req[key] = w[i].substr(eq + 1);
    }
    if (!req.contains("work")) return std::nullopt;
    return req;
  }
  if (op == "lun" && (w.size() == 4 || w.size() == 5) && (w[3] == "map" || w[3] == "unmap")) {
    req["lun"] = w[2];
    req["map"] = w[3] == "map";
    if (w.size() == 5) req["port"] = w[4];
    return req;
  }
  if (op == "lun" && w.size() == 5 && w[3] == "set") {
    json set = json::parse(w[4], nullptr, false);
    if (set.is_discarded() || !set.is_object()) return std::nullopt;
    req["lun"] = w[2];
    req["set"] = set;
    return req;
  }
  // san fault SCOPE ID JSON|clear, san answer SCOPE ID JSON|clear
  if ((op == "fault" || op == "answer") && w.size() == 5) {
    req["scope"] = w[2];
    req["id"] = w[3];
    if (w[4] == "clear") {
      req["clear"] = true;
      return req;
    }
    json body = json::parse(w[4], nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    req[op] = body;
    return req;
  }
  return std::nullopt;
}

std::optional<json> build_request(const std::vector<std::string>& w) {
  if (w.empty()) return std::nullopt;
  const std::string& cmd = w[0];
  if ((cmd == "lsmod" || cmd == "dmesg" || cmd == "stop") && w.size() == 1) return json{{"cmd", cmd}};
  if (cmd == "insmod" && w.size() == 2) {
    std::string path = w[1];
    if (path.find('/') != std::string::npos && path[0] != '/') {
      if (char* r = ::realpath(path.c_str(), nullptr)) {
        path = r;
        std::free(r);
      }
    }
    return json{{"cmd", "insmod"}, {"path", path}};
  }
  if (cmd == "rmmod" && w.size() == 2) return json{{"cmd", "rmmod"}, {"name", w[1]}};
  if (cmd == "json" && w.size() == 2) {
    json req = json::parse(w[1], nullptr, false);
    if (req.is_discarded()) return std::nullopt;
    return req;
  }
  if (cmd == "san") return build_san_request(w);
  if (cmd == "disks" && w.size() == 1) return json{{"cmd", "disks"}};
  if (cmd == "disks" && w.size() == 2 && w[1] == "--follow") return json{{"cmd", "disks"}, {"follow", true}};
  if (cmd != "clock" || w.size() < 2) return std::nullopt;
  json req{{"cmd", "clock"}, {"op", w[1]}};
  if (w[1] == "round") {
    if (w.size() != 4 || w[2] != "--thread") return std::nullopt;
    req["thread"] = w[3];
    return req;
  }
  if ((w.size() - 2) % 2 != 0) return std::nullopt;
  for (size_t i = 2; i < w.size(); i += 2) {
    static const struct {
      const char* flag;
      const char* key;
      bool integer;
    } kFlags[] = {{"--factor", "factor", false}, {"--wall", "wall", false},
                  {"--ms", "ms", true},          {"--ns", "ns", true}};
    bool known = false;
    for (auto& f : kFlags) {
      if (w[i] != f.flag) continue;
      auto v = number_arg(w[i + 1], f.integer);
      if (!v) return std::nullopt;
      req[f.key] = *v;
      known = true;
    }
    if (!known) return std::nullopt;
  }
  return req;
}

int connect_ctl() {
  std::string path = vxroot::path("/run/khost.sock");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

bool send_request(int fd, const json& req) {
  std::string line = req.dump() + "\n";
  for (size_t off = 0; off < line.size();) {
    ssize_t n = ::send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// The next reply line of the connection (pending holds what was read beyond it).
std::optional<json> read_reply(int fd, std::string& pending) {
  char buf[4096];
  while (pending.find('\n') == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending.append(buf, static_cast<size_t>(n));
  }
  const size_t nl = pending.find('\n');
  json r = json::parse(pending.substr(0, nl), nullptr, false);
  pending.erase(0, nl + 1);
  if (r.is_discarded() || !r.is_object()) return std::nullopt;
  return r;
}

std::optional<json> round_trip(int fd, const json& req) {
  if (!send_request(fd, req)) return std::nullopt;
  std::string pending;
  return read_reply(fd, pending);
}

void print_lsmod(const json& r) {
  std::printf("%-19s %8s  %s\n", "Module", "Size", "Used by");
  for (const json& m : r.value("modules", json::array())) {
    std::string users;
    for (const json& u : m.value("used_by", json::array()))
      users += (users.empty() ? "" : ",") + u.get<std::string>();
    // As the kernel counts it: holds plus the modules that use it.
    int64_t count = m.value("refcount", 0) + static_cast<int64_t>(m.value("used_by", json::array()).size());
    std::printf("%-19s %8llu  %lld%s%s\n", m.value("name", "").c_str(),
                static_cast<unsigned long long>(m.value("size", uint64_t{0})),
                static_cast<long long>(count), users.empty() ? "" : " ", users.c_str());
  }
}

void print_clock(const json& r) {
  std::printf("uptime_ns %llu\njiffies %llu\nfactor %g\nwall %lld.%06lld\n",
              static_cast<unsigned long long>(r.value("uptime_ns", uint64_t{0})),
              static_cast<unsigned long long>(r.value("jiffies", uint64_t{0})), r.value("factor", 0.0),
              static_cast<long long>(r["wall"].value("sec", int64_t{0})),
              static_cast<long long>(r["wall"].value("usec", int64_t{0})));
}

// One block device: name, number, capacity in sectors, parent kind and name, attributes.
std::string disk_line(const json& d) {
  std::string attrs;
  auto add_attrs = [&](const json& a, const std::string& prefix) {
    for (auto it = a.begin(); it != a.end(); ++it)
      attrs += " " + prefix + it.key() + "=" + it.value().get<std::string>();
  };
  add_attrs(d.value("attrs", json::object()), "");
  std::string parent = "-";
  if (d.contains("parent")) {
    const json& p = d["parent"];
    parent = p.value("kind", "") + ":" + p.value("name", "");
    add_attrs(p.value("attrs", json::object()), "parent.");
  }
  char head[160];
  std::snprintf(head, sizeof(head), "%-12s %-9s %12llu %s%s", d.value("name", "").c_str(),
                d.value("dev", "").c_str(),
                static_cast<unsigned long long>(d.value("capacity", uint64_t{0})), parent.c_str(),
                d.value("ro", false) ? " ro" : "");
  return head + attrs;
}

void print_disks(const json& r) {
  std::printf("%-12s %-9s %12s %s\n", "Disk", "Dev", "Sectors", "Parent and attributes");
  for (const json& d : r.value("disks", json::array())) std::printf("%s\n", disk_line(d).c_str());
  std::fflush(stdout);
}

// Prints the list, then each event as it comes, until khost goes or the program is ended.
int follow_disks(int fd, const json& req) {
  std::string pending;
  if (!send_request(fd, req)) return 1;
  auto first = read_reply(fd, pending);
  if (!first || !first->value("ok", false)) {
    std::fprintf(stderr, "khostctl: %s\n",
                 first ? first->value("error", std::string("failed")).c_str() : "no valid reply from khost");
    return 1;
  }
  print_disks(*first);
  while (auto ev = read_reply(fd, pending)) {
    if (!ev->contains("event")) {
      std::fprintf(stderr, "khostctl: %s\n", ev->value("error", std::string("stream ended")).c_str());
      return 1;
    }
    std::printf("%-6s %s\n", ev->value("event", "").c_str(), disk_line(ev->value("disk", json::object())).c_str());
    std::fflush(stdout);
  }
  return 0;
}

void print_reply(const std::string& cmd, const json& r) {
  if (cmd == "lsmod") {
    print_lsmod(r);
  } else if (cmd == "dmesg") {
    for (const json& l : r.value("lines", json::array())) std::printf("%s\n", l.get<std::string>().c_str());
  } else if (cmd == "clock" && r.contains("wall")) {
    print_clock(r);
  } else if (cmd == "san" && r.contains("san")) {
    std::fputs(khostctl::san_text(r["san"]).c_str(), stdout);
  } else if (cmd == "san" && r.contains("stats")) {
    const json& st = r["stats"];
    std::printf("devices %llu\nbytes_per_device %llu\nthreads %llu\nfds %llu\n",
                static_cast<unsigned long long>(st.value("devices", uint64_t{0})),
                static_cast<unsigned long long>(st.value("bytes_per_device", uint64_t{0})),
                static_cast<unsigned long long>(st.value("threads", uint64_t{0})),
                static_cast<unsigned long long>(st.value("fds", uint64_t{0})));
  } else if (cmd == "san" && r.contains("counters")) {
    std::printf("%s\n", r["counters"].dump(2).c_str());
  } else if (cmd == "disks") {
    print_disks(r);
  } else if (cmd == "json") {
    std::printf("%s\n", r.dump(2).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root") {
      if (++i >= argc) return usage();
      vxroot::set_root(argv[i]);
    } else if (a == "-h" || a == "--help") {
      return usage();
    } else {
      words.push_back(a);
    }
  }
  auto req = build_request(words);
  if (!req) return usage();

  int fd = connect_ctl();
  if (fd < 0) {
    std::fprintf(stderr, "khostctl: cannot reach khost at %s: %s\n",
                 vxroot::path("/run/khost.sock").c_str(), std::strerror(errno));
    return 1;
  }
  if (req->value("follow", false)) {
    int rc = 1;
    try {
      rc = follow_disks(fd, *req);
    } catch (const json::exception& e) {
      std::fprintf(stderr, "khostctl: unexpected reply: %s\n", e.what());
    }
    ::close(fd);
    return rc;
  }
  auto reply = round_trip(fd, *req);
  ::close(fd);
  if (!reply) {
    std::fprintf(stderr, "khostctl: no valid reply from khost\n");
    return 1;
  }
  try {
    if (!reply->value("ok", false)) {
      std::fprintf(stderr, "khostctl: %s\n", reply->value("error", std::string("failed")).c_str());
      return 1;
    }
    print_reply(words[0], *reply);
  } catch (const json::exception& e) {
    std::fprintf(stderr, "khostctl: unexpected reply: %s\n", e.what());
    return 1;
  }
  return 0;
}
