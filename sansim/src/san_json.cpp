// Reading a SAN description from JSON: every field is checked, unknown fields are refused, and
// an error names the path of the field ("arrays[0].luns[2].capacity: ...").
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>

#include "san_model.h"

namespace sansim {

// Turns parsed JSON into the SanDesc and FaultSpec structures, and holds the locked state of the
// fault in force. parse_san expands a "generate" request if there is one, then reads the top-level
// values, host ports, arrays and links in that order, because later steps look up names that
// earlier ones stored. The parsers go through Reader, whose checks write a message and return
// false, so an || chain stops at the first bad field. Both public parsers fill a local object and
// hand it to the caller only on success, so a refused document leaves *out as it was.
bool parse_size(const nlohmann::json& v, uint64_t* out, std::string* why) {
  const std::string what = "must be a size in bytes such as 1073741824 or \"1G\"";
  // The signed branch admits positive integers that the JSON value stores as signed. An unsigned 0
  // passes here, so a caller that cannot use zero has to refuse it, as parse_luns does for
  // capacity.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() > 0)) {
    *out = v.get<uint64_t>();
    return true;
  }
  *why = what;
  // *why already holds the general message, so the returns below need no text of their own, except
  // for the overflow case.
  if (!v.is_string()) return false;
  std::string s = v.get<std::string>();
  if (s.empty()) return false;
  uint64_t mult = 1;
  // A suffix sets a power of 1024: "512M" becomes 512 * 2^20 = 536870912. Any other last character
  // leaves mult at 1 and is judged by the digit loop.
  switch (s.back()) {
    case 'K': case 'k': mult = 1ull << 10; break;
    case 'M': case 'm': mult = 1ull << 20; break;
    case 'G': case 'g': mult = 1ull << 30; break;
    case 'T': case 't': mult = 1ull << 40; break;
    default: break;
  }
  if (mult != 1) s.pop_back();
  // A lone "G" is empty once its suffix is gone. At most 12 digits keeps n below 10^12, so the
  // loop below cannot overflow.
  if (s.empty() || s.size() > 12) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint64_t(c - '0');
  }
  // Dividing tests for overflow without causing it. With "T" the quotient is 16777215, so
  // "16777215T" passes and "16777216T" is refused.
  if (n > UINT64_MAX / mult) {
    *why = "is too large";
    return false;
  }
  *out = n * mult;
  return true;
}

namespace {

using nlohmann::json;

// Holds the checks shared by the parsers and the place where their message goes. For an optional
// scalar or text that is absent, a check returns true and does not touch *out, so the caller's
// initial value is the default. The error string belongs to the caller and must outlive the
// Reader.
class Reader {
 public:
  explicit Reader(std::string* err) : err_(err) {}

  // The result is false in each case, so a check can end with "return fail(...)". A null err_
  // drops the message but not the failure.
  bool fail(const std::string& path, const std::string& msg) {
    if (err_) *err_ = path + ": " + msg;
    return false;
  }

  // The key list must name each field that the caller reads, or a description using that field is
  // refused. An empty path means the top level, which has no field name, so the message says "SAN"
  // instead.
  bool object(const json& j, const std::string& path, std::initializer_list<const char*> keys) {
    if (!j.is_object()) return fail(path.empty() ? "SAN" : path, "must be an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
      bool known = false;
      for (const char* k : keys) known = known || it.key() == k;
      if (!known) return fail(join(path, it.key()), "unknown field");
    }
    return true;
  }

  // On success *out points into j rather than at a copy, so it is valid only while the document
  // lives and is not changed. It is null when an optional list is absent.
  bool array(const json& j, const std::string& key, const std::string& path, const json** out,
             bool required) {
    *out = nullptr;
    if (!j.contains(key)) return required ? fail(join(path, key), "missing") : true;
    const json& v = j.at(key);
    if (!v.is_array()) return fail(join(path, key), "must be a list");
    *out = &v;
    return true;
  }

  // The length limits are inclusive and counted in bytes. *out is written only after the last
  // check, so a refused text never reaches it.
  bool string(const json& j, const std::string& path, const char* key, std::string* out,
              bool required, size_t min_len, size_t max_len) {
    const std::string p = join(path, key);
    if (!j.contains(key)) return required ? fail(p, "missing") : true;
    const json& v = j.at(key);
    if (!v.is_string()) return fail(p, "must be a text");
    std::string s = v.get<std::string>();
    if (s.size() < min_len || s.size() > max_len) {
      return fail(p, min_len == max_len
                         ? "must have exactly " + std::to_string(min_len) + " characters"
                         : "must have " + std::to_string(min_len) + " to " +
                               std::to_string(max_len) + " characters");
    }
    // Control characters and bytes above 0x7e are refused, so in an accepted text one byte is one
    // character and the length limits mean what the message says.
    for (unsigned char c : s)
      if (c < 0x20 || c > 0x7e) return fail(p, "must be printable ASCII");
    *out = s;
    return true;
  }

  bool number(const json& j, const std::string& path, const char* key, uint64_t* out,
              bool required, uint64_t min, uint64_t max) {
    const std::string p = join(path, key);
    if (!j.contains(key)) return required ? fail(p, "missing") : true;
    const json& v = j.at(key);
    // A negative value has to be stopped before the unsigned read below, where -1 would wrap to
    // 2^64 - 1. Fractions are refused even when whole, such as 2.0.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
      return fail(p, "must be a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max));
    uint64_t x = v.get<uint64_t>();
    if (x < min || x > max)
      return fail(p, "must be from " + std::to_string(min) + " to " + std::to_string(max));
    *out = x;
    return true;
  }

  // There is no "required" flag: an absent field is accepted and keeps the caller's value.
  bool boolean(const json& j, const std::string& path, const char* key, bool* out) {
    if (!j.contains(key)) return true;
    if (!j.at(key).is_boolean()) return fail(join(path, key), "must be true or false");
    *out = j.at(key).get<bool>();
    return true;
  }

  // A size in bytes: a number, or a text such as "512M" or "1G" (powers of 1024).
  bool size(const json& j, const std::string& path, const char* key, uint64_t* out) {
    const std::string p = join(path, key);
    if (!j.contains(key)) return fail(p, "missing");
    std::string why;
    // The left side runs first and fills why, so fail() sees the finished reason.
    return parse_size(j.at(key), out, &why) || fail(p, why);
  }

  // Without the empty-path case a top-level field would be reported as ".links". With it,
  // "arrays[0]" and "name" give "arrays[0].name", and an empty path gives just the key.
  static std::string join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  }
  static std::string at(const std::string& path, size_t i) {
    return path + "[" + std::to_string(i) + "]";
  }

 private:
  std::string* err_;
};

// An empty text counts as hexadecimal, so callers check the length themselves: 16 digits for an
// array, 32 for a LUN.
bool is_hex(const std::string& s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Empty text passes here too; the callers have already required at least one character.
bool is_name(const std::string& s) {
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-')
      return false;
  return true;
}

// Builds a 16-byte identifier for a LUN that gives none: a fixed first byte, eight bytes of hash
// over the array's wwn and serial, three zero bytes, and the LUN id. The same description yields
// the same identifier on each load, and two ids in one array cannot collide because the id is
// stored whole. Changing the hash or the layout changes the identity of such LUNs.
void derive_wwn(const ArrayDesc& a, uint32_t lun, uint8_t out[16]) {
  uint64_t h = 1469598103934665603ull;
  // Xor and multiply for each character; the product wraps modulo 2^64, which unsigned arithmetic
  // defines.
  for (char c : a.wwn + a.serial) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  out[0] = 0x6a;
  for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<uint8_t>(h >> (56 - 8 * i));
  out[9] = out[10] = out[11] = 0;
  // The id is stored high byte first: LUN 258 ends in 00 00 01 02.
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(lun >> (24 - 8 * i));
}

// Has to run before the ports and LUNs are read, since known_controller searches the list filled
// here.
bool parse_controllers(Reader& r, const json& a, const std::string& path, ArrayDesc* out) {
  const json* list = nullptr;
  if (!r.array(a, "controllers", path, &list, true)) return false;
  const std::string lp = Reader::join(path, "controllers");
  // parse_luns takes the first controller as the default owner, so an empty list must not get
  // through.
  if (list->empty()) return r.fail(lp, "needs at least one controller");
  std::set<std::string> names;
  std::set<uint64_t> tpgs;
  for (size_t i = 0; i < list->size(); ++i) {
    const json& c = (*list)[i];
    const std::string p = Reader::at(lp, i);
    ControllerDesc d;
    uint64_t tpg = 0;
    if (!r.object(c, p, {"name", "tpg", "name_reported"}) ||
        !r.string(c, p, "name", &d.name, true, 1, 8) || !r.number(c, p, "tpg", &tpg, true, 0, 31) ||
        !r.boolean(c, p, "name_reported", &d.name_reported))
      return false;
    // insert() reports false in .second when the value was already there, which makes the set both
    // record and test.
    if (!names.insert(d.name).second) return r.fail(Reader::join(p, "name"), "used twice");
    if (!tpgs.insert(tpg).second) return r.fail(Reader::join(p, "tpg"), "used twice");
    d.tpg = static_cast<uint32_t>(tpg);
    out->controllers.push_back(d);
  }
  return true;
}

bool known_controller(const ArrayDesc& a, const std::string& name) {
  for (auto& c : a.controllers)
    if (c.name == name) return true;
  return false;
}

// port_names is shared by the arrays of the SAN, not reset for each one, because a link names its
// target port without naming the array.
bool parse_ports(Reader& r, const json& a, const std::string& path, ArrayDesc* out,
                 std::set<std::string>* port_names) {
  const json* list = nullptr;
  if (!r.array(a, "target_ports", path, &list, true)) return false;
  const std::string lp = Reader::join(path, "target_ports");
  for (size_t i = 0; i < list->size(); ++i) {
    const json& t = (*list)[i];
    const std::string p = Reader::at(lp, i);
    TargetPortDesc d;
    // 256 lies outside the accepted 0 to 255, so it marks an absent tw_priority; in that case the
    // descriptor keeps its own initial value further down.
    uint64_t id = 0, type = 1, tw = 256;
    // The order matters: type is read before wwn because it sets the longest wwn allowed, 16
    // characters for type 1 and 80 for type 2.
    if (!r.object(t, p, {"name", "wwn", "controller", "id", "type", "tw_priority", "shared_card"}) ||
        !r.number(t, p, "tw_priority", &tw, false, 0, 255) ||
        !r.boolean(t, p, "shared_card", &d.shared_card) ||
        !r.string(t, p, "name", &d.name, true, 1, 31) ||
        !r.number(t, p, "type", &type, false, 1, 2) ||
        !r.string(t, p, "wwn", &d.wwn, true, 1, type == 1 ? 16 : 80) ||
        !r.string(t, p, "controller", &d.controller, true, 1, 8) ||
        !r.number(t, p, "id", &id, false, 0, 255))
      return false;
    if (!is_name(d.name))
      return r.fail(Reader::join(p, "name"), "may hold only letters, digits, '_', '.' and '-'");
    if (!port_names->insert(d.name).second)
      return r.fail(Reader::join(p, "name"), "used twice in the SAN");
    if (!known_controller(*out, d.controller))
      return r.fail(Reader::join(p, "controller"), "no controller \"" + d.controller + "\"");
    d.id = static_cast<uint32_t>(id);
    d.type = static_cast<uint8_t>(type);
    if (tw <= 255) d.tw_priority = static_cast<int>(tw);
    out->ports.push_back(d);
  }
  return true;
}

// Relies on the array's protocol, controllers and target ports being stored already: they decide
// the id range, the valid owners and the valid port names.
bool parse_luns(Reader& r, const json& a, const std::string& path, ArrayDesc* out) {
  const json* list = nullptr;
  if (!r.array(a, "luns", path, &list, true)) return false;
  const std::string lp = Reader::join(path, "luns");
  std::set<uint64_t> ids;
  for (size_t i = 0; i < list->size(); ++i) {
    const json& l = (*list)[i];
    const std::string p = Reader::at(lp, i);
    LunDesc d;
    uint64_t id = 0, bs = 512, attr = 0, special = 0;
    std::string wwn;
    // The id range follows the protocol: NVMe namespaces run from 1 to 0xfffffffe, since 0 and
    // 0xffffffff are not usable ids, while SCSI ids run from 0 to 16383.
    if (!r.object(l, p, {"id", "wwn", "capacity", "block_size", "owner", "work", "name",
                         "backing", "special_attr", "read_only", "trespass", "special", "twin",
                         "migrate_from", "ports"}) ||
        !r.number(l, p, "id", &id, true, out->nvme ? 1 : 0, out->nvme ? 0xfffffffe : 16383) ||
        !r.string(l, p, "wwn", &wwn, false, 32, 32) || !r.size(l, p, "capacity", &d.capacity) ||
        !r.number(l, p, "block_size", &bs, false, 512, 4096) ||
        !r.string(l, p, "owner", &d.owner, false, 1, 8) ||
        !r.string(l, p, "work", &d.work, false, 1, 8) ||
        !r.string(l, p, "name", &d.name, false, 1, 255) ||
        !r.number(l, p, "special_attr", &attr, false, 0, 255) ||
        !r.number(l, p, "special", &special, false, 0, 255) ||
        !r.string(l, p, "twin", &d.twin, false, 3, 300) ||
        !r.string(l, p, "migrate_from", &d.migrate_from, false, 3, 300) ||
        !r.boolean(l, p, "read_only", &d.read_only) ||
        !r.boolean(l, p, "trespass", &d.trespass))
      return false;
    if (!ids.insert(id).second) return r.fail(Reader::join(p, "id"), "used twice in the array");
    if (l.contains("ports")) {
      const json& ports = l.at("ports");
      const std::string pp = Reader::join(p, "ports");
      if (!ports.is_array() || ports.empty())
        return r.fail(pp, "must be a non-empty list of target port names");
      for (const json& name : ports) {
        // The type test comes first so that get<std::string>() is not called on a number, which
        // would throw. Only ports of this array are searched; a port of another array is refused.
        const bool known = name.is_string() &&
                           std::any_of(out->ports.begin(), out->ports.end(),
                                       [&](const TargetPortDesc& t) { return t.name == name.get<std::string>(); });
        if (!known) return r.fail(pp, "no target port " + name.dump() + " in the array");
        d.ports.push_back(name.get<std::string>());
      }
    }
    // The range check above still lets through values such as 1024, so the two allowed sizes are
    // tested exactly.
    if (bs != 512 && bs != 4096) return r.fail(Reader::join(p, "block_size"), "must be 512 or 4096");
    // Zero needs its own test because 0 % bs is 0. A capacity of "1M" with 4096-byte blocks passes
    // as 256 blocks.
    if (d.capacity == 0 || d.capacity % bs != 0 || d.capacity > (1ull << 50))
      return r.fail(Reader::join(p, "capacity"),
                    "must be a positive multiple of the block size, at most 1 PiB");
    // An empty wwn can only mean the field is absent, as a given one must have 32 characters.
    if (!wwn.empty()) {
      if (!is_hex(wwn)) return r.fail(Reader::join(p, "wwn"), "must be 32 hexadecimal digits");
      // Each pair of digits makes one byte, so "6a" at the start becomes wwn[0] = 0x6a. The
      // hexadecimal check has to come first, because strtoul stops silently at a bad character.
      for (int k = 0; k < 16; ++k)
        d.wwn[k] = static_cast<uint8_t>(std::strtoul(wwn.substr(2 * k, 2).c_str(), nullptr, 16));
    } else {
      derive_wwn(*out, static_cast<uint32_t>(id), d.wwn);
    }
    // The order of these defaults matters: the owner falls back to the first controller, then work
    // falls back to the owner. Both are checked afterwards, so a default and a given name take the
    // same path.
    if (d.owner.empty()) d.owner = out->controllers.front().name;
    if (d.work.empty()) d.work = d.owner;
    if (!known_controller(*out, d.owner))
      return r.fail(Reader::join(p, "owner"), "no controller \"" + d.owner + "\"");
    if (!known_controller(*out, d.work))
      return r.fail(Reader::join(p, "work"), "no controller \"" + d.work + "\"");
    // For example, id 3 in "array0" is called "array0_lun3".
    if (d.name.empty()) d.name = out->name + "_lun" + std::to_string(id);
    if (l.contains("backing")) {
      const json& b = l.at("backing");
      const std::string bp = Reader::join(p, "backing");
      // The text "memory" leaves d.file as it is; only the object form sets a path. Its minimum
      // length of 1 is what makes the front() call below valid.
      if (b.is_string()) {
        if (b.get<std::string>() != "memory")
          return r.fail(bp, "must be \"memory\" or {\"file\": PATH}");
      } else if (!r.object(b, bp, {"file"}) || !r.string(b, bp, "file", &d.file, true, 1, 4095)) {
        return false;
      } else if (d.file.front() != '/') {
        return r.fail(Reader::join(bp, "file"), "must be an absolute path (under the root)");
      }
    }
    // These casts lose nothing, because the range checks above fit each target type.
    d.id = static_cast<uint32_t>(id);
    d.block_size = static_cast<uint32_t>(bs);
    d.special_attr = static_cast<uint8_t>(attr);
    d.special = static_cast<uint8_t>(special);
    out->luns.push_back(d);
  }
  return true;
}

bool parse_version(Reader& r, const json& a, const std::string& path, ArrayDesc* out) {
  if (!a.contains("version")) return true;
  const std::string p = Reader::join(path, "version");
  const json& v = a.at("version");
  unsigned ma = 0, mi = 0;
  char tail = 0;
  // The extra %c catches trailing text: "2.17" converts two items and passes, "2.17x" converts
  // three and "2" only one, so both are refused.
  if (!v.is_string() ||
      std::sscanf(v.get<std::string>().c_str(), "%u.%u%c", &ma, &mi, &tail) != 2 || ma > 255 ||
      mi > 255)
    return r.fail(p, "must be a text \"MAJOR.MINOR\" such as \"2.17\"");
  out->version_major = static_cast<uint8_t>(ma);
  out->version_minor = static_cast<uint8_t>(mi);
  return true;
}

// "error_consult": the rows of the array's error-consultation table, each
// {"status", "sense": [key, asc, ascq], "retry", "limit", "delay", "failover"}.
bool parse_err_consult(Reader& r, const json& a, const std::string& p, ArrayDesc* d) {
  if (!a.contains("error_consult")) return true;
  const std::string lp = Reader::join(p, "error_consult");
  const json& v = a.at("error_consult");
  if (!v.is_array() || v.size() > 120) return r.fail(lp, "must be a list of at most 120 rows");
  // A given list replaces the rows already in d instead of adding to them, so an empty list leaves
  // no rows. Without the field, those rows stay.
  d->err_consult.clear();
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string rp = Reader::at(lp, i);
    uint64_t status = 2, retry = 0, limit = 0, delay = 0, failover = 0;
    if (!r.object(v[i], rp, {"status", "sense", "retry", "limit", "delay", "failover"}) ||
        !r.number(v[i], rp, "status", &status, true, 0, 255) ||
        !r.number(v[i], rp, "retry", &retry, false, 0, 255) ||
        !r.number(v[i], rp, "limit", &limit, false, 0, 0xffff) ||
        !r.number(v[i], rp, "delay", &delay, false, 0, 255) ||
        !r.number(v[i], rp, "failover", &failover, false, 0, 255))
      return false;
    // A row without "sense" keeps the sense values that a new ErrConsultDesc starts with.
    ErrConsultDesc e;
    if (v[i].contains("sense")) {
      const json& s = v[i].at("sense");
      if (!s.is_array() || s.size() != 3)
        return r.fail(Reader::join(rp, "sense"), "must be [key, asc, ascq]");
      for (int k = 0; k < 3; ++k) {
        // is_number_integer() also accepts unsigned values. One too large for int64_t, such as
        // 2^64 - 1, converts to a negative number and is refused here.
        if (!s[k].is_number_integer() || s[k].get<int64_t>() < 0 || s[k].get<int64_t>() > 255)
          return r.fail(Reader::join(rp, "sense"), "must be [key, asc, ascq] with values 0 to 255");
      }
      e.sense_key = static_cast<uint8_t>(s[0].get<int64_t>());
      e.asc = static_cast<uint8_t>(s[1].get<int64_t>());
      e.ascq = static_cast<uint8_t>(s[2].get<int64_t>());
    }
    e.status = static_cast<uint8_t>(status);
    e.retry = static_cast<uint8_t>(retry);
    e.limit = static_cast<uint16_t>(limit);
    e.delay = static_cast<uint8_t>(delay);
    e.failover = static_cast<uint8_t>(failover);
    d->err_consult.push_back(e);
  }
  return true;
}

// Reads the array's own fields before its nested lists, because those depend on them. A failure
// may leave *d partly filled, which does no harm as parse_san passes a local and drops it.
bool parse_array(Reader& r, const json& a, const std::string& p, ArrayDesc* d,
                 std::set<std::string>* port_names) {
  uint64_t cap = 0;
  uint64_t failback = 0, tw = 0;
  std::string protocol = "nvme";
  if (!r.object(a, p, {"name", "vendor", "product", "revision", "serial", "wwn", "version",
                       "capability", "protocol", "controllers", "target_ports", "luns",
                       "failback_s", "error_consult", "tw_priority"}) ||
      !r.number(a, p, "tw_priority", &tw, false, 0, 255) ||
      !r.string(a, p, "name", &d->name, true, 1, 31) ||
      !r.string(a, p, "vendor", &d->vendor, true, 1, 8) ||
      !r.string(a, p, "product", &d->product, true, 1, 16) ||
      !r.string(a, p, "revision", &d->revision, false, 0, 4) ||
      !r.string(a, p, "serial", &d->serial, true, 20, 20) ||
      !r.string(a, p, "wwn", &d->wwn, true, 16, 16) || !parse_version(r, a, p, d) ||
      !r.number(a, p, "capability", &cap, false, 0, 0xffff) ||
      !r.number(a, p, "failback_s", &failback, false, 0, 86400) ||
      !r.string(a, p, "protocol", &protocol, false, 1, 8))
    return false;
  if (!is_name(d->name))
    return r.fail(Reader::join(p, "name"), "may hold only letters, digits, '_', '.' and '-'");
  if (!is_hex(d->wwn)) return r.fail(Reader::join(p, "wwn"), "must be 16 hexadecimal digits");
  if (protocol != "nvme" && protocol != "scsi")
    return r.fail(Reader::join(p, "protocol"), "must be \"nvme\" or \"scsi\"");
  if (d->vendor.find('-') != std::string::npos || d->vendor.find(' ') != std::string::npos)
    return r.fail(Reader::join(p, "vendor"), "may not hold '-' or blanks");
  if (d->product.find(' ') != std::string::npos)
    return r.fail(Reader::join(p, "product"), "may not hold blanks");
  // Only a missing revision gets the default; one written as an empty text stays empty.
  if (d->revision.empty() && !a.contains("revision")) d->revision = "1000";
  // Must be set before parse_luns runs, as it selects the LUN id range.
  d->nvme = protocol == "nvme";
  d->capability = static_cast<uint16_t>(cap);
  d->failback_s = static_cast<uint32_t>(failback);
  d->tw_priority = static_cast<uint8_t>(tw);
  // The && chain fixes the order: controllers, then the ports that refer to them, then the LUNs
  // that refer to both.
  return parse_controllers(r, a, p, d) && parse_ports(r, a, p, d, port_names) &&
         parse_luns(r, a, p, d) && parse_err_consult(r, a, p, d);
}

// Needs the host ports and arrays to be in out already, since links refer to them by name. With no
// "links" field the SAN has no links.
bool parse_links(Reader& r, const json& j, SanDesc* out) {
  if (!j.contains("links")) return true;
  const json& v = j.at("links");
  if (v.is_string() && v.get<std::string>() == "all") {
    // Joins each host port to each target port of each array, all up: 2 host ports and 2 arrays of
    // 4 ports give 16 links.
    for (auto& hp : out->host_ports)
      for (auto& a : out->arrays)
        for (auto& tp : a.ports) out->links.push_back({hp.name, tp.name, true});
    return true;
  }
  if (!v.is_array()) return r.fail("links", "must be a list or \"all\"");
  std::set<std::string> seen;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string p = Reader::at("links", i);
    LinkDesc d;
    if (!r.object(v[i], p, {"host_port", "target_port", "up"}) ||
        !r.string(v[i], p, "host_port", &d.host_port, true, 1, 31) ||
        !r.string(v[i], p, "target_port", &d.target_port, true, 1, 31) ||
        !r.boolean(v[i], p, "up", &d.up))
      return false;
    // Both ends are looked up by exact name, the target port across all arrays, so that a misspelt
    // name is refused here.
    bool hp = false, tp = false;
    for (auto& h : out->host_ports) hp = hp || h.name == d.host_port;
    for (auto& a : out->arrays)
      for (auto& t : a.ports) tp = tp || t.name == d.target_port;
    if (!hp) return r.fail(Reader::join(p, "host_port"), "no host port \"" + d.host_port + "\"");
    if (!tp)
      return r.fail(Reader::join(p, "target_port"), "no target port \"" + d.target_port + "\"");
    if (!seen.insert(d.host_port + "-" + d.target_port).second)
      return r.fail(p, "link listed twice");
    out->links.push_back(d);
  }
  return true;
}

}  // namespace

int parse_san(const json& j, SanDesc* out, std::string* err) {
  if (j.is_object() && j.contains("generate")) {
    json full;
    // expand_generated writes its message without testing the pointer, while err may be null here,
    // so a local string takes the message first.
    std::string e;
    if (expand_generated(j, &full, &e) != 0) {
      if (err) *err = e;
      return -EINVAL;
    }
    // The expanded description has no "generate" field, so this recursion goes one level deep, and
    // generated values meet the same checks as written ones.
    return parse_san(full, out, err);
  }
  Reader r(err);
  SanDesc d;
  // Starting from the descriptor's own initial values means that an absent field is written back
  // unchanged below.
  uint64_t loss = d.dev_loss_tmo, hwq = d.hw_queues, depth = d.queue_depth;
  if (!r.object(j, "", {"dev_loss_tmo", "queue", "host_ports", "arrays", "links", "memory_limit"}) ||
      !r.number(j, "", "dev_loss_tmo", &loss, false, 0, 86400))
    return -EINVAL;
  if (j.contains("memory_limit") && !r.size(j, "", "memory_limit", &d.memory_limit)) return -EINVAL;
  if (j.contains("queue")) {
    const json& q = j.at("queue");
    if (!r.object(q, "queue", {"hw_queues", "depth"}) ||
        !r.number(q, "queue", "hw_queues", &hwq, false, 1, 64) ||
        !r.number(q, "queue", "depth", &depth, false, 1, 4096))
      return -EINVAL;
  }
  d.dev_loss_tmo = static_cast<uint32_t>(loss);
  d.hw_queues = static_cast<uint32_t>(hwq);
  d.queue_depth = static_cast<uint32_t>(depth);

  const json* hps = nullptr;
  if (!r.array(j, "host_ports", "", &hps, true)) return -EINVAL;
  // Host port names are kept apart from target port names, so one of each may be called the same.
  std::set<std::string> hp_names;
  for (size_t i = 0; i < hps->size(); ++i) {
    const std::string p = Reader::at("host_ports", i);
    HostPortDesc h;
    if (!r.object((*hps)[i], p, {"name", "wwn"}) ||
        !r.string((*hps)[i], p, "name", &h.name, true, 1, 31) ||
        !r.string((*hps)[i], p, "wwn", &h.wwn, true, 1, 80))
      return -EINVAL;
    if (!is_name(h.name)) {
      r.fail(Reader::join(p, "name"), "may hold only letters, digits, '_', '.' and '-'");
      return -EINVAL;
    }
    if (!hp_names.insert(h.name).second) {
      r.fail(Reader::join(p, "name"), "used twice");
      return -EINVAL;
    }
    // The order of the description is kept, and it also sets the order in which "links": "all"
    // builds its links.
    d.host_ports.push_back(h);
  }

  const json* arrays = nullptr;
  if (!r.array(j, "arrays", "", &arrays, true)) return -EINVAL;
  std::set<std::string> array_names, port_names;
  for (size_t i = 0; i < arrays->size(); ++i) {
    const std::string p = Reader::at("arrays", i);
    ArrayDesc a;
    if (!parse_array(r, (*arrays)[i], p, &a, &port_names)) return -EINVAL;
    if (!array_names.insert(a.name).second) {
      r.fail(Reader::join(p, "name"), "used twice");
      return -EINVAL;
    }
    d.arrays.push_back(std::move(a));
  }
  if (!parse_links(r, j, &d)) return -EINVAL;
  // Runs last, once the arrays and links are complete, and works on the local d, so a refusal here
  // still leaves *out untouched.
  if (!resolve_pairs(&d, err)) return -EINVAL;
  *out = std::move(d);
  return 0;
}

// Reads one fault request. Unlike in a SAN description, no field is required, so an empty object
// is accepted and yields a fault without an error.
int parse_fault(const json& j, FaultSpec* out, std::string* err) {
  Reader r(err);
  FaultSpec f;
  // The default status 2 is SCSI CHECK CONDITION, so a fault that gives only "sense" still reports
  // a status that goes with sense data.
  uint64_t status = 2, host = 0, nvme = 0, blk = 0, every = 0, opcode = 0, lat = 0, sub = 0, sense_len = 0;
  if (!r.object(j, "fault", {"down", "scsi_status", "sense", "host_byte", "nvme_status",
                             "blk_status", "every", "opcode", "sub", "hang", "latency_us",
                             "busy", "sense_len"}) ||
      !r.number(j, "fault", "sub", &sub, false, 0, 255) ||
      !r.number(j, "fault", "sense_len", &sense_len, false, 1, 96) ||
      !r.boolean(j, "fault", "down", &f.down) || !r.boolean(j, "fault", "hang", &f.hang) ||
      !r.boolean(j, "fault", "busy", &f.busy) ||
      !r.number(j, "fault", "scsi_status", &status, false, 0, 255) ||
      !r.number(j, "fault", "host_byte", &host, false, 0, 255) ||
      !r.number(j, "fault", "nvme_status", &nvme, false, 0, 0xffff) ||
      !r.number(j, "fault", "blk_status", &blk, false, 0, 13) ||
      !r.number(j, "fault", "every", &every, false, 0, 1000000000) ||
      !r.number(j, "fault", "opcode", &opcode, false, 0, 255) ||
      !r.number(j, "fault", "latency_us", &lat, false, 0, 3600ull * 1000000))
    return -EINVAL;
  if (j.contains("sense")) {
    const json& s = j.at("sense");
    if (!s.is_array() || s.size() != 3) {
      r.fail("fault.sense", "must be [key, asc, ascq]");
      return -EINVAL;
    }
    for (int i = 0; i < 3; ++i) {
      if (!s[i].is_number_integer() || s[i].get<int64_t>() < 0 || s[i].get<int64_t>() > 255) {
        r.fail("fault.sense", "must be [key, asc, ascq] with values 0 to 255");
        return -EINVAL;
      }
    }
    // Only the low four bits form a sense key, so 0x16 is stored as 6, while asc and ascq use the
    // whole byte.
    f.sense_key = static_cast<uint8_t>(s[0].get<int64_t>() & 0x0f);
    f.asc = static_cast<uint8_t>(s[1].get<int64_t>());
    f.ascq = static_cast<uint8_t>(s[2].get<int64_t>());
  }
  // Presence decides, not value: "nvme_status": 0 still makes this an error fault. The fields
  // down, hang, busy and latency_us do not set the flag by themselves.
  f.error = j.contains("scsi_status") || j.contains("sense") || j.contains("host_byte") ||
            j.contains("nvme_status") || j.contains("blk_status");
  f.scsi_status = static_cast<uint8_t>(status);
  f.host_byte = static_cast<uint8_t>(host);
  f.nvme_status = static_cast<uint16_t>(nvme);
  // 0 is a valid value here, so -1 stands for "not given"; opcode and sub below follow the same
  // rule.
  f.blk_status = j.contains("blk_status") ? static_cast<int>(blk) : -1;
  f.every = static_cast<uint32_t>(every);
  f.opcode = j.contains("opcode") ? static_cast<int>(opcode) : -1;
  f.sub = j.contains("sub") ? static_cast<int>(sub) : -1;
  f.sense_len = static_cast<uint32_t>(sense_len);
  // Microseconds become nanoseconds: 250 is stored as 250000. The largest input, one hour, gives
  // 3.6 * 10^12, which needs a 64-bit field.
  f.latency_ns = lat * 1000;
  *out = f;
  return 0;
}

// Writes a fault with the key names and units that parse_fault reads, leaving out fields at their
// neutral value. An error fault has its scsi_status, sense and nvme_status written even when they
// are zero, so reading the result back sets the error flag again.
json fault_json(const FaultSpec& f) {
  json j = json::object();
  if (f.down) j["down"] = true;
  if (f.error) {
    j["scsi_status"] = f.scsi_status;
    j["sense"] = {f.sense_key, f.asc, f.ascq};
    if (f.host_byte) j["host_byte"] = f.host_byte;
    j["nvme_status"] = f.nvme_status;
    if (f.blk_status >= 0) j["blk_status"] = f.blk_status;
  }
  // 0 and 1 both mean every match in take_error, so neither is written.
  if (f.every > 1) j["every"] = f.every;
  if (f.opcode >= 0) j["opcode"] = f.opcode;
  if (f.sub >= 0) j["sub"] = f.sub;
  if (f.sense_len) j["sense_len"] = f.sense_len;
  if (f.hang) j["hang"] = true;
  if (f.busy) j["busy"] = true;
  // Whole microseconds came in through parse_fault, so the division loses nothing for those; a
  // remainder below 1000 ns from elsewhere is dropped.
  if (f.latency_ns) j["latency_us"] = f.latency_ns / 1000;
  return j;
}

// The flag is stored last, with release order, so a thread that reads it as true with acquire
// order also sees the new spec and the counter at zero. Each call restarts the count, even when
// the same spec is set again.
void Fault::set(const FaultSpec& s) {
  std::lock_guard<std::mutex> g(mu_);
  spec_ = s;
  matched_.store(0);
  active_.store(true, std::memory_order_release);
}

// The counter is left alone, because set() zeroes it before the next fault becomes active.
void Fault::clear() {
  std::lock_guard<std::mutex> g(mu_);
  spec_ = FaultSpec{};
  active_.store(false, std::memory_order_release);
}

// Returns a copy made under the lock, so the caller never sees a spec half replaced by set() or
// clear().
FaultSpec Fault::get() const {
  std::lock_guard<std::mutex> g(mu_);
  return spec_;
}

// Decides whether this match gets the error. With every = 3, calls 3, 6 and 9 after set() return
// true. The caller passes the interval, so no lock is taken here.
bool Fault::take_error(uint32_t every) {
  // The atomic add gives each concurrent caller its own number, so none is counted twice. Relaxed
  // order is enough because no other data depends on the counter.
  const uint64_t n = matched_.fetch_add(1, std::memory_order_relaxed) + 1;
  // The first test also keeps 0 away from the modulo.
  return every <= 1 || n % every == 0;
}

}  // namespace sansim
