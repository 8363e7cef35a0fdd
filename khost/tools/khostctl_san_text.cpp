// khostctl's text of the simulated SAN: one line per array, the array's "received" block, and a
// table of the path devices (scripts read the table by its columns).
#include "khostctl_san_text.h"

#include <cstdio>

namespace khostctl {
namespace {

using nlohmann::json;

// Runs snprintf twice: the first call has no buffer and only measures, the second fills a string
// of that size. The final zero lands in the string's own terminator slot, hence size() + 1. An
// empty or failed format gives an empty string. The arguments reach a C variadic call, so a
// std::string must be passed as c_str().
std::string format(const char* fmt, auto... args) {
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

// A missing or null member gives an empty text and a non-string its JSON form, so the number 12
// prints as 12. j must be an object, since value() throws on anything else.
std::string text_of(const json& j, const char* key) {
  const json& v = j.value(key, json());
  return v.is_string() ? v.get<std::string>() : v.is_null() ? std::string() : v.dump();
}

std::string opcode_name(unsigned op) {
  return op == 1 ? "create" : op == 2 ? "clear" : format("opcode %u", op);
}

// The thing an alarm is on: a controller, a WWN pair, or (common takeover) the array itself.
std::string alarm_on(const json& a) {
  // Each part brings its own leading comma, so callers append the result straight after the type:
  // controller 1 gives ", controller 1", and an alarm with neither key adds nothing.
  std::string on;
  if (a.contains("controller")) on += format(", controller %u", a.value("controller", 0u));
  if (a.contains("initiator"))
    on += ", initiator " + text_of(a, "initiator") + ", target " + text_of(a, "target");
  return on;
}

// What the array received from the host and the alarms standing on it.
std::string received_text(const json& r) {
  std::string out;
  if (r.contains("host")) {
    const json& h = r["host"];
    out += "    host: " + text_of(h, "name") + ", os " + text_of(h, "os") +
           format(", %u FC ports\n", h.value("fc_ports", 0u));
  }
  // The uint64_t default sets the type value() returns; a plain 0 would cut a large serial to int.
  for (const json& a : r.value("alarms", json::array()))
    out += format("    alarm: serial %llu, %s, type %u", static_cast<unsigned long long>(a.value("serial", uint64_t{0})),
                  opcode_name(a.value("opcode", 0u)).c_str(), a.value("type", 0u)) +
           alarm_on(a) + (text_of(a, "host").empty() ? "" : ", host " + text_of(a, "host")) + "\n";
  for (const json& a : r.value("raised", json::array()))
    out += format("    raised: type %u", a.value("type", 0u)) + alarm_on(a) + "\n";
  const json s = r.value("streams", json::object());
  if (s.value("count", uint64_t{0}) > 0)
    out += format("    code-stream tests: %llu, the last of %u bytes%s\n",
                  static_cast<unsigned long long>(s.value("count", uint64_t{0})), s.value("length", 0u),
                  s.value("ok", false) ? "" : " (its length field does not match)");
  return out.empty() ? "  received: nothing\n" : "  received:\n" + out;
}

}  // namespace

std::string san_text(const json& san) {
  if (!san.value("loaded", false)) return "no SAN loaded\n";
  std::string out;
  for (const json& a : san.value("arrays", json::array())) {
    out += format("array %s: %s %s serial %s, %zu controllers, %zu LUNs\n", text_of(a, "name").c_str(),
                  text_of(a, "vendor").c_str(), text_of(a, "product").c_str(), text_of(a, "serial").c_str(),
                  a.value("controllers", json::array()).size(), a.value("luns", json::array()).size());
    out += received_text(a.value("received", json::object()));
  }
  // These widths must stay equal to those of the row format below, or headings and cells drift
  // apart. They pad but do not cut: a longer link name pushes the rest of its row to the right.
  out += format("%-12s %-8s %-6s %-22s %-10s %-5s %s\n", "Device", "Dev", "Proto", "Link", "Array", "LUN", "State");
  for (const json& d : san.value("devices", json::array()))
    out += format("%-12s %-8s %-6s %-22s %-10s %-5u %s\n", text_of(d, "name").c_str(), text_of(d, "dev").c_str(),
                  text_of(d, "protocol").c_str(), text_of(d, "link").c_str(), text_of(d, "array").c_str(),
                  d.value("lun", 0u), d.value("up", false) ? "up" : "down");
  return out;
}

}  // namespace khostctl
