// A test client of the control socket: one connection, one JSON line per request.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

class CtlClient {
 public:
  explicit CtlClient(const std::string& socket_path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      error_ = errno;
      close(fd_);
      fd_ = -1;
    }
  }
  ~CtlClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  int connect_error() const { return error_; }

  // Sends raw text (a newline is added) and returns the reply line parsed; null when the
  // connection ended without a reply. A send that fails still reads what khost answered before
  // it closed (a refusal arrives before any request is read).
  nlohmann::json ask_raw(const std::string& text) {
    std::string line = text + "\n";
    send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
    return read_reply();
  }
  nlohmann::json ask(const nlohmann::json& req) { return ask_raw(req.dump()); }

  nlohmann::json read_reply() {
    char c;
    std::string reply;
    while (recv(fd_, &c, 1, 0) == 1) {
      if (c == '\n') return nlohmann::json::parse(reply, nullptr, false);
      reply += c;
    }
    return nullptr;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
};
