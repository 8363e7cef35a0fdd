// Generated SANs: N arrays x M LUNs x P paths per LUN, NVMe or SCSI, expanded into an ordinary
// description so that every field goes through the same checks as a written one.
//
// Each array has two controllers (A on TPG 0, B on TPG 1; one controller when P is 1), its
// target ports alternate between them, and every host port is linked to every target port, so
// every LUN is seen over exactly P links. An even P of 4 or more is split over two host ports, so
// that paths also differ by initiator as on a real fabric. LUN owners alternate between A and B.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "san_model.h"
#include "sansim/san.h"

namespace sansim {
namespace {

using nlohmann::json;

// Bounds that keep a mistyped number from building millions of devices.
constexpr uint64_t kMaxArrays = 4096;
constexpr uint64_t kMaxLunsNvme = 65536;
constexpr uint64_t kMaxLunsScsi = 16384;  // SCSI LUN ids end at 16383
constexpr uint64_t kMaxPaths = 256;  // target port ids are one byte
constexpr uint64_t kMaxDevices = 1u << 17;

std::string fmt(const char* f, unsigned long long v) {
  char b[64];
  std::snprintf(b, sizeof(b), f, v);
  return b;
}

bool whole(const json& g, const char* key, uint64_t def, uint64_t min, uint64_t max, uint64_t* out,
           std::string* err) {
  if (!g.contains(key)) {
    *out = def;
    return true;
  }
  const json& v = g.at(key);
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) {
    *err = std::string("generate.") + key + ": must be a whole number";
    return false;
  }
  *out = v.get<uint64_t>();
  if (*out < min || *out > max) {
    *err = std::string("generate.") + key + ": must be from " + std::to_string(min) + " to " +
           std::to_string(max);
    return false;
  }
  return true;
}

}  // namespace

int expand_generated(const json& j, json* out, std::string* err) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    if (k != "generate" && k != "dev_loss_tmo" && k != "queue") {
      *err = k + ": cannot be given with \"generate\"";
      return -EINVAL;
    }
  }
  const json& g = j.at("generate");
  if (!g.is_object()) {
    *err = "generate: must be an object";
    return -EINVAL;
  }
  for (auto it = g.begin(); it != g.end(); ++it) {
    const std::string& k = it.key();
    if (k != "arrays" && k != "luns" && k != "paths" && k != "protocol" && k != "capacity") {
      *err = "generate." + k + ": unknown field";
      return -EINVAL;
    }
  }
  std::string protocol = "nvme";
  if (g.contains("protocol")) {
    if (!g.at("protocol").is_string() ||
        (g.at("protocol") != "nvme" && g.at("protocol") != "scsi")) {
      *err = "generate.protocol: must be \"nvme\" or \"scsi\"";
      return -EINVAL;
    }
    protocol = g.at("protocol").get<std::string>();
  }
  const bool nvme = protocol == "nvme";
  uint64_t arrays = 0, luns = 0, paths = 0;
  if (!whole(g, "arrays", 1, 1, kMaxArrays, &arrays, err) ||
      !whole(g, "luns", 1, 1, nvme ? kMaxLunsNvme : kMaxLunsScsi, &luns, err) ||
      !whole(g, "paths", 2, 1, kMaxPaths, &paths, err))
    return -EINVAL;
  if (arrays * luns * paths > kMaxDevices) {
    *err = "generate: " + std::to_string(arrays * luns * paths) + " path devices, at most " +
           std::to_string(kMaxDevices);
    return -EINVAL;
  }
  // Small by default: thousands of LUNs share the memory of one process.
  json capacity = g.contains("capacity") ? g.at("capacity") : json("1M");

  const uint64_t hosts = paths % 2 == 0 && paths >= 4 ? 2 : 1;
  const uint64_t ports = paths / hosts;
  json hps = json::array();
  for (uint64_t h = 0; h < hosts; ++h)
    hps.push_back({{"name", "hp" + std::to_string(h)}, {"wwn", fmt("21000024ff%06llx", h + 1)}});
  json arr = json::array();
  for (uint64_t a = 0; a < arrays; ++a) {
    json ctrls = json::array({{{"name", "A"}, {"tpg", 0}}});
    if (ports > 1) ctrls.push_back({{"name", "B"}, {"tpg", 1}});
    json tps = json::array();
    for (uint64_t p = 0; p < ports; ++p) {
      const bool b = ports > 1 && p % 2 == 1;
      tps.push_back({{"name", "a" + std::to_string(a) + "p" + std::to_string(p)},
                     {"wwn", fmt("2000%012llx", (a << 16) | p)},
                     {"controller", b ? "B" : "A"},
                     {"id", p}});
    }
    json ls = json::array();
    for (uint64_t l = 0; l < luns; ++l) {
      ls.push_back({{"id", nvme ? l + 1 : l},
                    {"capacity", capacity},
                    {"owner", ports > 1 && l % 2 == 1 ? "B" : "A"}});
    }
    arr.push_back({{"name", "array" + std::to_string(a)},
                   {"vendor", "VARNEX"},
                   {"product", "VX5600"},
                   {"serial", fmt("2102354VXS10N7%06llu", a)},
                   {"wwn", fmt("2100b0a1c2%06llx", a)},
                   {"protocol", protocol},
                   {"controllers", ctrls},
                   {"target_ports", tps},
                   {"luns", ls}});
  }
  json full = {{"host_ports", hps}, {"arrays", arr}, {"links", "all"}};
  if (j.contains("dev_loss_tmo")) full["dev_loss_tmo"] = j.at("dev_loss_tmo");
  // One short queue per device unless asked otherwise: its requests are made up front.
  full["queue"] = j.contains("queue") ? j.at("queue") : json{{"hw_queues", 1}, {"depth", 16}};
  *out = std::move(full);
  return 0;
}

int san_gen_desc(const std::string& options, json* out, std::string* err) {
  // "arrays=1,luns=4096,paths=4,protocol=nvme,capacity=1M,hw_queues=1,depth=16"
  json gen = json::object(), queue = json::object(), top = json::object();
  size_t at = 0;
  while (at < options.size()) {
    size_t comma = options.find(',', at);
    if (comma == std::string::npos) comma = options.size();
    const std::string item = options.substr(at, comma - at);
    at = comma + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == item.size()) {
      if (err) *err = "gen: \"" + item + "\" is not KEY=VALUE";
      return -EINVAL;
    }
    const std::string k = item.substr(0, eq), v = item.substr(eq + 1);
    if (k == "protocol" || k == "capacity") {
      gen[k] = v;
      continue;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    if (v[0] == '-' || errno != 0 || *end != '\0') {
      if (err) *err = "gen: " + k + ": \"" + v + "\" is not a whole number";
      return -EINVAL;
    }
    if (k == "hw_queues" || k == "depth") {
      queue[k] = n;
    } else if (k == "dev_loss_tmo") {
      top[k] = n;
    } else {
      gen[k] = n;  // unknown keys are refused with the others' checks
    }
  }
  top["generate"] = gen;
  if (!queue.empty()) top["queue"] = queue;
  std::string e;
  if (expand_generated(top, out, &e) != 0) {
    if (err) *err = e;
    return -EINVAL;
  }
  return 0;
}

int san_load_gen(const std::string& options, std::string* err) {
  json desc;
  if (int rc = san_gen_desc(options, &desc, err); rc != 0) return rc;
  return san_load_json(desc, err);
}

}  // namespace sansim
