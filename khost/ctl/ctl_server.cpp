// Control socket: the command registry, request dispatch and the line-delimited socket server.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "../src/unix_server.h"
#include "ctl_builtin.h"
#include "khost/ctl.h"
#include "khost/log.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace kh {
namespace {

using nlohmann::json;

// Bounds the unfinished line in serve, 1048576 bytes. It is tested between reads, so a line
// completed by the next chunk may exceed it by up to 4095 bytes and still be answered.
constexpr size_t kMaxLine = 1 << 20;

// The mutex guards every other member, and stop_cv waits on it. It is not recursive, so no
// function may call another that locks it while holding it.
struct CtlState {
  std::mutex mu;
  std::map<std::string, CtlHandler> handlers;
  std::map<std::string, CtlStreamHandler> streams;
  std::unique_ptr<UnixServer> server;
  std::condition_variable stop_cv;
  bool stop_requested = false;
};

CtlState& state() {
  static CtlState s;
  return s;
}

json dispatch(const json& req) {
  if (!req.is_object()) return ctl_error("request must be a JSON object");
  auto cmd = req.find("cmd");
  if (cmd == req.end() || !cmd->is_string()) return ctl_error("request has no \"cmd\" string");
  // The handler is copied out and run without the lock. Under it, "stop" would deadlock in
  // ctl_request_stop, and one slow command would block all others.
  CtlHandler h;
  {
    CtlState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.handlers.find(cmd->get<std::string>());
    if (it == s.handlers.end()) return ctl_error("unknown command: " + cmd->get<std::string>());
    h = it->second;
  }
  json reply = h(req);
  // Gives every reply the same shape: a handler returning 5 is sent as {"result": 5, "ok": true}.
  // An "ok" set by the handler is kept.
  if (!reply.is_object()) reply = json{{"result", reply}};
  if (!reply.contains("ok")) reply["ok"] = true;
  return reply;
}

bool send_line(int fd, const std::string& text) {
  std::string line = text + "\n";
  return send_all(fd, line.data(), line.size());
}

// The stream handler of a following request ("follow": true), when its command has one.
CtlStreamHandler stream_of(const json& req) {
  // Each mismatch yields an empty handler, and the line is then served as an ordinary request.
  // This covers "follow": 1, which is not a boolean, and commands without a stream.
  if (!req.is_object()) return nullptr;
  auto follow = req.find("follow");
  if (follow == req.end() || !follow->is_boolean() || !follow->get<bool>()) return nullptr;
  auto cmd = req.find("cmd");
  if (cmd == req.end() || !cmd->is_string()) return nullptr;
  CtlState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.streams.find(cmd->get<std::string>());
  return it == s.streams.end() ? nullptr : it->second;
}

// Runs a stream command on the connection; false when the line is an ordinary request.
bool serve_stream(int fd, const std::string& line) {
  // Parsing without exceptions marks bad JSON as discarded. Returning false for it leaves the
  // error reply to ctl_handle_line, which parses the line again.
  json req = json::parse(line, nullptr, false);
  CtlStreamHandler h = req.is_discarded() ? nullptr : stream_of(req);
  if (!h) return false;
  try {
    h(req, fd);
  } catch (const std::exception& e) {
    send_line(fd, ctl_error(std::string("failed: ") + e.what()).dump());
  }
  return true;
}

// Collects bytes until a newline, so a request may span several reads and one read may carry
// several requests, answered in order. A last line without its newline is dropped at end of file.
void serve(int fd, const Peer&) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // A stream takes over the connection: once its handler returns, serving ends and requests
      // still in buf are discarded.
      if (serve_stream(fd, line)) return;
      if (!send_line(fd, ctl_handle_line(line))) return;
    }
    if (buf.size() > kMaxLine) {
      send_line(fd, ctl_error("request line too long").dump());
      return;
    }
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

void refuse(int fd, int err) {
  send_line(fd, ctl_error(err == EACCES ? "permission denied" : std::strerror(err)).dump());
}

}  // namespace

json ctl_error(const std::string& msg) { return json{{"ok", false}, {"error", msg}}; }

void ctl_register(const std::string& cmd, CtlHandler handler) {
  CtlState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.handlers[cmd] = std::move(handler);
}

// Removes the ordinary and the stream handler together. A call already running goes on with the
// copy it took.
void ctl_unregister(const std::string& cmd) {
  CtlState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.handlers.erase(cmd);
  s.streams.erase(cmd);
}

void ctl_register_stream(const std::string& cmd, CtlStreamHandler handler) {
  CtlState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.streams[cmd] = std::move(handler);
}

bool ctl_send_line(int fd, const json& reply) {
  return send_line(fd, reply.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Turns every exception of a handler into an error reply, so one bad request does not end the
// connection. json::exception derives from std::exception and must be caught first. The compact
// dump escapes newlines inside strings, which keeps the reply on one line.
std::string ctl_handle_line(const std::string& line) {
  json reply;
  try {
    json req = json::parse(line, nullptr, false);
    reply = req.is_discarded() ? ctl_error("malformed JSON") : dispatch(req);
  } catch (const json::exception& e) {
    reply = ctl_error(std::string("bad request: ") + e.what());
  } catch (const std::exception& e) {
    reply = ctl_error(std::string("failed: ") + e.what());
  } catch (...) {
    reply = ctl_error("failed");
  }
  // Texts from the log or from files may hold invalid UTF-8: replace it rather than fail.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

int ctl_start() {
  // Must run before the lock below, since ctl_register takes the same mutex. A repeated start just
  // overwrites the same entries.
  ctl_register_builtins();
  std::string path;
  if (int rc = vxroot::resolve("/run/khost.sock", path); rc != 0) return rc;
  CtlState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.server) return -EBUSY;
  s.stop_requested = false;
  auto server = std::make_unique<UnixServer>("control", serve, refuse);
  if (int rc = server->start(path); rc != 0) {
    printk(KERN_ERR, "khost: cannot serve %s: error %d", VX_ESC(path.c_str()), rc);
    return rc;
  }
  // Stored only after a successful start, so a failed one leaves no server behind and ctl_start
  // can be tried again.
  s.server = std::move(server);
  return 0;
}

void ctl_stop() {
  std::unique_ptr<UnixServer> server;
  {
    CtlState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    // Moved out under the lock but stopped outside it, so requests still in progress can take the
    // mutex. A second call finds nothing and does nothing.
    server = std::move(s.server);
  }
  if (server) server->stop();
}

void ctl_request_stop() {
  CtlState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  // Set under the mutex so that ctl_wait_stop cannot miss the wake-up between testing the flag and
  // going to sleep.
  s.stop_requested = true;
  s.stop_cv.notify_all();
}

bool ctl_stop_requested() {
  CtlState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.stop_requested;
}

void ctl_wait_stop() {
  CtlState& s = state();
  std::unique_lock<std::mutex> g(s.mu);
  // Returns at once when the stop came earlier; the flag stays set until the next ctl_start clears
  // it.
  s.stop_cv.wait(g, [&] { return s.stop_requested; });
}

}  // namespace kh
