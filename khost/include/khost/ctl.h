// Control socket <root>/run/khost.sock: line-delimited JSON requests {"cmd": NAME, ...} and
// replies {"ok": true, ...} or {"ok": false, "error": TEXT}, one line each. Only uid 0 is served.
// Commands live in a registry so that every part of khost adds its own; the built-in ones are
// insmod, rmmod, lsmod, dmesg, clock, stop and disks.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kh {

// Runs one request and returns its reply. A reply without "ok" gets "ok": true. A handler may
// throw nlohmann::json exceptions for fields of the wrong type: they become an error reply.
using CtlHandler = std::function<nlohmann::json(const nlohmann::json& request)>;

// Adds or replaces the handler of a command.
void ctl_register(const std::string& cmd, CtlHandler handler);
void ctl_unregister(const std::string& cmd);

// The following form of a command ({"cmd": NAME, "follow": true}) keeps its connection: the
// handler writes reply lines to fd itself until the client goes (reading fd gives end of file,
// also when khost stops) and then returns; the connection is closed afterwards. Without "follow"
// the ordinary handler of the command answers.
using CtlStreamHandler = std::function<void(const nlohmann::json& request, int fd)>;
void ctl_register_stream(const std::string& cmd, CtlStreamHandler handler);
// Writes one reply line (the JSON text and a newline) to a connection; false when it is gone.
bool ctl_send_line(int fd, const nlohmann::json& reply);

// {"ok": false, "error": msg}
nlohmann::json ctl_error(const std::string& msg);

// One request line in, one reply line out (without the newline); never throws.
std::string ctl_handle_line(const std::string& line);

// Serves the control socket (registers the built-in commands first). Returns 0 or -errno.
int ctl_start();
// Closes the socket and every connection; safe when not started.
void ctl_stop();

// Stop requests: the "stop" command and signals end the khost program through these.
void ctl_request_stop();
bool ctl_stop_requested();
// Blocks until a stop was requested since ctl_start.
void ctl_wait_stop();

}  // namespace kh
