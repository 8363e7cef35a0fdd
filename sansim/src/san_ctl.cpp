// The "san" command of khost's control socket:
//   {"cmd": "san", "op": "load", "file": PATH}      (or "json": {...}, or "gen": "arrays=N,luns=M,
//                                                    paths=P,..."; none: the default SAN)
//   {"cmd": "san", "op": "show"}
//   {"cmd": "san", "op": "stats"}
//   {"cmd": "san", "op": "link", "link": NAME, "up": BOOL}
//   {"cmd": "san", "op": "fault", "scope": S, "id": ID, "fault": {...}}   or "clear": true
//   {"cmd": "san", "op": "answer", "scope": "lun"|"link", "id": ID, "answer": {...}}  or "clear": true
//   {"cmd": "san", "op": "counters", "device": NAME}
//   {"cmd": "san", "op": "owner", "lun": "ARRAY:LUN", "work": C, "owner": C}   (owner optional)
//   {"cmd": "san", "op": "pr", "nexus": "HOSTPORT|TARGETPORT", "lun": "ARRAY:LUN", "action": A,
//    "key": N, "sa_key": N, "type": T, "aptpl": BOOL}
//   {"cmd": "san", "op": "lun", "lun": "ARRAY:LUN", "set": {"special": N, "special_attr": N,
//                                                          "tw_priority": N, "capacity": SIZE}}
//   {"cmd": "san", "op": "rescan", "device": NAME}
//   {"cmd": "san", "op": "lun", "lun": "ARRAY:LUN", "map": BOOL}   (removes or adds its devices)
//   {"cmd": "san", "op": "lun", "lun": "ARRAY:LUN", "map": BOOL, "port": HOSTPORT}   (masks it from
//                                                    that port's REPORT LUNS; devices stay)
//   {"cmd": "san", "op": "lun-wwn", "array": A, "lun": N, "wwn": HEX32 or "", "links": [NAME...]}
//   {"cmd": "san", "op": "delete", "hctl": "H:C:T:L"}    (the host deletes that SCSI device)
//   {"cmd": "san", "op": "scan", "host": H, "channel": C, "target": T, "lun": L}   (the host scans
//                                                    SCSI host H; channel, target and lun optional)
//                                                    -> {"ok": true, "added": N}
//   {"cmd": "san", "op": "clear"}
//   {"cmd": "san", "op": "alarms-reset", "array": NAME}   (no array: every array)
#include <algorithm>
#include <cstdint>

#include "khost/ctl.h"
#include "sansim/san.h"

namespace sansim {
namespace {

using nlohmann::json;

json reply(int rc, const std::string& err) { return rc == 0 ? json{{"ok", true}} : kh::ctl_error(err); }

std::string text(const json& req, const char* key) {
  return req.contains(key) && req.at(key).is_string() ? req.at(key).get<std::string>() : "";
}

json handle(const json& req) {
  const std::string op = text(req, "op").empty() ? "show" : text(req, "op");
  std::string err;
  if (op == "load") {
    if (req.contains("json")) return reply(san_load_json(req.at("json"), &err), err);
    if (!text(req, "gen").empty()) return reply(san_load_gen(text(req, "gen"), &err), err);
    if (!text(req, "file").empty()) return reply(san_load_file(text(req, "file"), &err), err);
    return reply(san_load_default(&err), err);
  }
  if (op == "show") return json{{"ok", true}, {"san", san_show()}};
  if (op == "stats") return json{{"ok", true}, {"stats", san_stats()}};
  if (op == "clear") {
    san_clear();
    return json{{"ok", true}};
  }
  if (op == "link") {
    if (!req.contains("up") || !req.at("up").is_boolean())
      return kh::ctl_error("san link: \"up\" must be true or false");
    return reply(san_link_set(text(req, "link"), req.at("up").get<bool>(), &err), err);
  }
  if (op == "fault") {
    const std::string scope = text(req, "scope"), id = text(req, "id");
    if (req.contains("clear") && req.at("clear") == true)
      return reply(san_fault_clear(scope, id, &err), err);
    if (!req.contains("fault")) return kh::ctl_error("san fault: \"fault\" is missing");
    return reply(san_fault_set(scope, id, req.at("fault"), &err), err);
  }
  if (op == "answer") {
    const std::string scope = text(req, "scope"), id = text(req, "id");
    if (req.contains("clear") && req.at("clear") == true)
      return reply(san_answer_clear(scope, id, &err), err);
    if (!req.contains("answer")) return kh::ctl_error("san answer: \"answer\" is missing");
    return reply(san_answer_set(scope, id, req.at("answer"), &err), err);
  }
  if (op == "owner") {
    if (text(req, "work").empty() && text(req, "owner").empty())
      return kh::ctl_error("san owner: \"work\" or \"owner\" is needed");
    return reply(san_owner_set(text(req, "lun"), text(req, "work"), text(req, "owner"), &err), err);
  }
  if (op == "pr") {
    json out;
    const int rc = san_pr(text(req, "nexus"), text(req, "lun"), req, &out, &err);
    if (rc != 0) return reply(rc, err);
    return json{{"ok", true}, {"pr", out}};
  }
  if (op == "lun" && req.contains("map")) {
    if (!req.at("map").is_boolean()) return kh::ctl_error("san lun: \"map\" must be true or false");
    if (!text(req, "port").empty())
      return reply(san_lun_mask(text(req, "lun"), text(req, "port"), req.at("map").get<bool>(), &err), err);
    return reply(san_lun_map(text(req, "lun"), req.at("map").get<bool>(), &err), err);
  }
  if (op == "lun") {
    if (!req.contains("set") || !req.at("set").is_object())
      return kh::ctl_error("san lun: \"set\" must be an object");
    return reply(san_lun_set(text(req, "lun"), req.at("set"), &err), err);
  }
  if (op == "lun-wwn") {
    std::vector<std::string> links;
    if (req.contains("links")) links = req.at("links").get<std::vector<std::string>>();
    return reply(san_lun_wwn_set(text(req, "array"), req.value("lun", 0u), text(req, "wwn"), links, &err), err);
  }
  if (op == "link-status") {
    if (!req.contains("set")) return kh::ctl_error("san link-status: \"set\" is needed");
    return reply(san_link_status_set(text(req, "link"), req.at("set"), &err), err);
  }
  if (op == "alarms-reset") return reply(san_alarms_reset(text(req, "array"), &err), err);
  if (op == "rescan") return reply(san_device_rescan(text(req, "device"), &err), err);
  if (op == "delete") return reply(san_scsi_delete(text(req, "hctl"), &err), err);
  if (op == "scan") {
    // A number, or absent for every one (a number past any address matches none).
    auto number = [&](const char* key) -> int64_t {
      if (!req.contains(key) || !req.at(key).is_number_unsigned()) return -1;
      return static_cast<int64_t>(std::min<uint64_t>(req.at(key).get<uint64_t>(), UINT32_MAX + 1ull));
    };
    if (!req.contains("host") || !req.at("host").is_number_unsigned() || req.at("host").get<uint64_t>() > UINT32_MAX)
      return kh::ctl_error("san scan: \"host\" must be a SCSI host number");
    int added = 0;
    const int rc = san_scsi_scan(req.at("host").get<uint32_t>(), number("channel"), number("target"),
                                 number("lun"), &added, &err);
    if (rc != 0) return reply(rc, err);
    return json{{"ok", true}, {"added", added}};
  }
  if (op == "counters") {
    json c = san_counters(text(req, "device"));
    if (c.is_null()) return kh::ctl_error("no device \"" + text(req, "device") + "\"");
    return json{{"ok", true}, {"counters", c}};
  }
  return kh::ctl_error("san: unknown op \"" + op + "\"");
}

// Registered when the library is loaded into khost.
const bool kRegistered = (san_register_ctl(), true);

}  // namespace

void san_register_ctl() { kh::ctl_register("san", handle); }

}  // namespace sansim
