// Persistent reservations (PERSISTENT RESERVE IN/OUT) and SCSI-2 RESERVE/RELEASE of the simulated
// LUNs, with the SPC access rules of the six reservation types for reads and writes.
#include "san_scsi_pr.h"

#include <map>
#include <mutex>

namespace sansim {

// Keeps the reservation state of each LUN and decides which commands it refuses. The command
// handlers in the table parse a CDB and pass the work to pr_out, reserve6 or release6, or build
// the answer to a read; scsi_pr_action reaches the same logic from a JSON request. Initiators are
// told apart by nexus, a host port and target port name pair. scsi_pr_conflict then tests other
// commands against that state. Helpers that take a ScsiPrState rely on their caller to hold g_mu.
struct ScsiPrState {
  // Register, clear and preempt actions that succeed advance this; reserve and release do not.
  uint32_t generation = 0;
  std::map<std::string, uint64_t> regs;  // nexus -> key
  bool aptpl = false;
  // Ending a reservation only resets this flag, so holder, resv_key and type can be stale and mean
  // something only while it is true.
  bool reserved = false;
  std::string holder;  // nexus of the holder (any registrant for the all-registrants types)
  // Follows the holder's key when it registers a new one, since preempt finds the reservation by
  // this key.
  uint64_t resv_key = 0;
  uint8_t type = 0;
  std::string scsi2;  // nexus holding a SCSI-2 reservation, empty when none
};

namespace {

std::mutex g_mu;  // guards every LUN's reservation state

constexpr uint8_t kConflict = kh::SAM_STAT_RESERVATION_CONFLICT;
constexpr uint8_t kIllegal = kh::ILLEGAL_REQUEST;
constexpr uint32_t kMinParamLen = 24;

// Creates the state on first use, so the caller must hold g_mu. Code that should not create it
// tests lun.pr itself.
ScsiPrState& pr_of(Lun& lun) {
  if (!lun.pr) lun.pr = std::make_shared<ScsiPrState>();
  return *lun.pr;
}

bool all_registrants(uint8_t type) { return type == 7 || type == 8; }

// For types 7 and 8 every registered nexus counts as a holder, whatever name s.holder has.
bool is_holder(const ScsiPrState& s, const std::string& nexus) {
  if (!s.reserved) return false;
  if (all_registrants(s.type)) return s.regs.count(nexus) != 0;
  return s.holder == nexus;
}

bool is_read(uint8_t op) { return op == 0x08 || op == 0x28 || op == 0x88 || op == 0xA8; }
// Cache synchronization, UNMAP and WRITE SAME count as writes. An opcode in neither list is not
// restricted by a persistent reservation.
bool is_write(uint8_t op) {
  return op == 0x0A || op == 0x2A || op == 0x8A || op == 0xAA || op == 0x2E || op == 0x8E ||
         op == 0x41 || op == 0x93 || op == 0x42 || op == 0x35 || op == 0x91;
}

// Outcome of one PR OUT action: SCSI status, with sense for ILLEGAL REQUEST.
struct Outcome {
  uint8_t status = kh::SAM_STAT_GOOD;
  uint8_t asc = 0;
  uint8_t ascq = 0;
};

Outcome illegal(uint8_t asc, uint8_t ascq) { return Outcome{kh::SAM_STAT_CHECK_CONDITION, asc, ascq}; }

// An all-registrants reservation lasts until the last registration goes; another type ends as soon
// as its holder unregisters.
void unregister(ScsiPrState& s, const std::string& nexus) {
  s.regs.erase(nexus);
  if (!s.reserved) return;
  if (all_registrants(s.type)) {
    if (s.regs.empty()) s.reserved = false;
  } else if (s.holder == nexus) {
    s.reserved = false;
  }
}

// key is the one the nexus claims to have registered and sa_key is the argument of the action.
// Checks come before changes, so a refused action leaves the state as it was.
Outcome pr_out(ScsiPrState& s, const std::string& nexus, uint8_t sa, uint8_t type, uint64_t key,
               uint64_t sa_key, bool aptpl) {
  auto reg = s.regs.find(nexus);
  const bool registered = reg != s.regs.end();
  // A SCSI-2 reservation of another nexus refuses every persistent-reservation action.
  if (!s.scsi2.empty() && s.scsi2 != nexus) return Outcome{kConflict};
  switch (sa) {
    case 0x00:  // register
    case 0x06:  // register and ignore existing key
      // A new nexus must give key 0 and a registered one its current key. With 5 registered, key 5
      // and sa_key 9 change it to 9, while key 0 is a conflict. Action 0x06 skips this test.
      if (sa == 0x00 && (registered ? reg->second != key : key != 0)) return Outcome{kConflict};
      // A zero sa_key unregisters. From a nexus that is not registered it still succeeds, and it
      // updates aptpl and the generation.
      if (sa_key == 0) {
        if (registered) unregister(s, nexus);
      } else {
        s.regs[nexus] = sa_key;
        if (s.reserved && s.holder == nexus) s.resv_key = sa_key;
      }
      s.aptpl = aptpl;
      ++s.generation;
      return {};
    case 0x01:  // reserve
      if (!registered || reg->second != key) return Outcome{kConflict};
      // A holder that repeats its reservation with the same type succeeds without change; asking
      // for another type is a conflict until the reservation is released.
      if (s.reserved) {
        if (!is_holder(s, nexus)) return Outcome{kConflict};
        if (s.type != type) return Outcome{kConflict};
        return {};
      }
      if (type != 1 && type != 3 && (type < 5 || type > 8)) return illegal(0x24, 0x00);
      s.reserved = true;
      s.holder = nexus;
      s.resv_key = key;
      s.type = type;
      return {};
    case 0x02:  // release
      if (!registered || reg->second != key) return Outcome{kConflict};
      // A registered nexus that holds nothing gets GOOD, and the reservation of another nexus
      // stays.
      if (!is_holder(s, nexus)) return {};
      if (s.type != type) return illegal(0x26, 0x04);
      s.reserved = false;
      return {};
    case 0x03:  // clear
      if (!registered || reg->second != key) return Outcome{kConflict};
      s.regs.clear();
      s.reserved = false;
      ++s.generation;
      return {};
    case 0x04:  // preempt
    case 0x05:  // preempt and abort
      if (!registered || reg->second != key) return Outcome{kConflict};
      if (sa_key == 0 && !(s.reserved && all_registrants(s.type))) return illegal(0x26, 0x00);
      for (auto it = s.regs.begin(); it != s.regs.end();) {
        // The caller keeps its own registration even when it shares the key being removed. erase
        // returns the next iterator, so the loop never steps from an erased entry.
        it = (it->second == sa_key && it->first != nexus) ? s.regs.erase(it) : std::next(it);
      }
      // If A holds the reservation with key 1 and B, registered with key 2, preempts key 1, A
      // loses its registration and B becomes holder with key 2 and the type of this command.
      if (s.reserved && (s.resv_key == sa_key || all_registrants(s.type))) {
        s.holder = nexus;
        s.resv_key = key;
        s.type = type;
      }
      ++s.generation;
      return {};
    default:
      return illegal(0x24, 0x00);
  }
}

std::vector<uint8_t> read_keys(const ScsiPrState& s) {
  std::vector<uint8_t> ans(8 + 8 * s.regs.size(), 0);
  put_be32(ans.data(), s.generation);
  // The length field leaves out the 8 header bytes: two registrations give 16 here and an answer
  // of 24 bytes. Keys follow in the map's order, by nexus name.
  put_be32(ans.data() + 4, static_cast<uint32_t>(8 * s.regs.size()));
  size_t i = 0;
  for (const auto& [nexus, key] : s.regs) put_be64(ans.data() + 8 + 8 * i++, key);
  return ans;
}

std::vector<uint8_t> read_reservation(const ScsiPrState& s) {
  std::vector<uint8_t> ans(s.reserved ? 24 : 8, 0);
  put_be32(ans.data(), s.generation);
  if (s.reserved) {
    put_be32(ans.data() + 4, 16);
    // No single key stands for an all-registrants reservation, so zero is reported.
    put_be64(ans.data() + 8, all_registrants(s.type) ? 0 : s.resv_key);
    ans[8 + 13] = s.type & 0x0F;
  }
  return ans;
}

void pr_in(ScsiCmd& c) {
  const uint32_t alloc = (uint32_t(c.cdb[7]) << 8) | c.cdb[8];
  const uint8_t sa = c.cdb[1] & 0x1F;
  std::vector<uint8_t> ans;
  {
    // The answer is built from the state under the lock, and the block ends before it is sent.
    std::lock_guard<std::mutex> g(g_mu);
    ScsiPrState& s = pr_of(c.lun);
    const std::string nexus = scsi_pr_nexus(c);
    if (!s.scsi2.empty() && s.scsi2 != nexus) {
      c.status = kConflict;
      return;
    }
    if (sa == 0) {
      ans = read_keys(s);
    } else if (sa == 1) {
      ans = read_reservation(s);
    } else if (sa == 2) {  // report capabilities: type mask of the six types, APTPL capable
      ans.assign(8, 0);
      put_be16(ans.data(), 8);
      ans[2] = 0x01;                   // PTPL_C
      ans[3] = 0x80 | (s.aptpl ? 1 : 0);  // TMV, PTPL_A
      ans[4] = 0xEA;                   // EA_RO, WE_RO, EA, WE, EA_AR
      ans[5] = 0x01;
    } else {
      c.check_condition(kIllegal, 0x24, 0x00);
      return;
    }
  }
  c.answer(ans.data(), ans.size(), alloc);
}

void pr_out_cmd(ScsiCmd& c) {
  const uint32_t param_len = get_be32(c.cdb + 5);
  if (param_len < kMinParamLen) {
    c.check_condition(kIllegal, 0x1A, 0x00);
    return;
  }
  uint8_t p[kMinParamLen] = {};
  // The length in the CDB and the bytes actually received must both reach 24, or the fields below
  // would be read from the zero fill.
  if (c.data_out(p, sizeof(p)) < sizeof(p)) {
    c.check_condition(kIllegal, 0x1A, 0x00);
    return;
  }
  Outcome o;
  {
    std::lock_guard<std::mutex> g(g_mu);
    // The parameter list has the current key in bytes 0 to 7, the action's key in bytes 8 to 15
    // and APTPL in bit 0 of byte 20.
    o = pr_out(pr_of(c.lun), scsi_pr_nexus(c), c.cdb[1] & 0x1F, c.cdb[2] & 0x0F, get_be64(p),
               get_be64(p + 8), (p[20] & 0x01) != 0);
  }
  if (o.status == kh::SAM_STAT_CHECK_CONDITION) {
    c.check_condition(kIllegal, o.asc, o.ascq);
  } else {
    c.status = o.status;
  }
}

// Any persistent reservation refuses this, even for its own holder, but registrations alone do
// not. Reserving again from the same nexus succeeds.
uint8_t reserve6(ScsiPrState& s, const std::string& nexus) {
  if (s.reserved || (!s.scsi2.empty() && s.scsi2 != nexus)) return kConflict;
  s.scsi2 = nexus;
  return kh::SAM_STAT_GOOD;
}

// The result is GOOD in every case; only the nexus that holds the SCSI-2 reservation clears it.
uint8_t release6(ScsiPrState& s, const std::string& nexus) {
  if (s.reserved && !is_holder(s, nexus) && s.scsi2.empty()) return kh::SAM_STAT_GOOD;
  if (s.scsi2 == nexus) s.scsi2.clear();
  return kh::SAM_STAT_GOOD;
}

void reserve_cmd(ScsiCmd& c) {
  std::lock_guard<std::mutex> g(g_mu);
  c.status = reserve6(pr_of(c.lun), scsi_pr_nexus(c));
}

void release_cmd(ScsiCmd& c) {
  std::lock_guard<std::mutex> g(g_mu);
  c.status = release6(pr_of(c.lun), scsi_pr_nexus(c));
}

// The 6-byte and 10-byte forms of RESERVE and RELEASE share one handler each.
const ScsiTable kRows{
    {0x5E, kAnyPage, pr_in},       {0x5F, kAnyPage, pr_out_cmd}, {0x16, kAnyPage, reserve_cmd},
    {0x56, kAnyPage, reserve_cmd}, {0x17, kAnyPage, release_cmd}, {0x57, kAnyPage, release_cmd},
};

}  // namespace

std::string scsi_pr_nexus(const ScsiCmd& c) { return c.link.hp->d.name + "|" + c.port.d.name; }

bool scsi_pr_conflict(ScsiCmd& c) {
  const uint8_t op = c.cdb[0];
  std::lock_guard<std::mutex> g(g_mu);
  // A LUN without reservation state refuses nothing, and the test does not create any.
  if (!c.lun.pr) return false;
  const ScsiPrState& s = *c.lun.pr;
  const std::string nexus = scsi_pr_nexus(c);
  bool conflict = false;
  if (!s.scsi2.empty() && s.scsi2 != nexus) {
    // Another nexus's SCSI-2 reservation leaves only identification commands through.
    conflict = op != 0x12 && op != 0xA0 && op != 0x03 && op != 0x17 && op != 0x57 && op != 0x5F;
  } else if (s.reserved && (is_read(op) || is_write(op))) {
    const bool registered = s.regs.count(nexus) != 0;
    const bool holder = is_holder(s, nexus);
    // With type 5 an unregistered nexus may read but not write; with type 6 it may do neither.
    // With type 1 being registered is not enough to write, only the holder may.
    switch (s.type) {
      case 1: conflict = is_write(op) && !holder; break;   // write exclusive
      case 3: conflict = !holder; break;                    // exclusive access
      case 5: case 7: conflict = is_write(op) && !registered; break;  // write exclusive, registrants
      case 6: case 8: conflict = !registered; break;        // exclusive access, registrants
      default: break;
    }
  }
  if (conflict) c.status = kConflict;
  return conflict;
}

nlohmann::json scsi_pr_json(const Lun& lun) {
  std::lock_guard<std::mutex> g(g_mu);
  // Gives JSON null when no reservation command has created state for the LUN.
  if (!lun.pr) return nullptr;
  const ScsiPrState& s = *lun.pr;
  nlohmann::json regs = nlohmann::json::array();
  for (const auto& [nexus, key] : s.regs) regs.push_back({{"nexus", nexus}, {"key", key}});
  nlohmann::json j = {{"generation", s.generation}, {"registrations", regs}, {"aptpl", s.aptpl}};
  if (s.reserved) j["reservation"] = {{"holder", s.holder}, {"key", s.resv_key}, {"type", s.type}};
  if (!s.scsi2.empty()) j["scsi2_holder"] = s.scsi2;
  return j;
}

nlohmann::json scsi_pr_action(Lun& lun, const std::string& nexus, const nlohmann::json& req) {
  static const std::map<std::string, uint8_t> kOut = {
      {"register", 0x00}, {"reserve", 0x01}, {"release", 0x02}, {"clear", 0x03},
      {"preempt", 0x04},  {"preempt_abort", 0x05}, {"register_ignore", 0x06}};
  const std::string action = req.value("action", "");
  const uint64_t key = req.value("key", uint64_t{0});
  const uint64_t sa_key = req.value("sa_key", uint64_t{0});
  const uint8_t type = static_cast<uint8_t>(req.value("type", 0));
  std::lock_guard<std::mutex> g(g_mu);
  ScsiPrState& s = pr_of(lun);
  if (auto it = kOut.find(action); it != kOut.end()) {
    const Outcome o = pr_out(s, nexus, it->second, type, key, sa_key, req.value("aptpl", false));
    return {{"status", o.status}, {"asc", o.asc}, {"ascq", o.ascq}};
  }
  if (action == "reserve6") return {{"status", reserve6(s, nexus)}};
  if (action == "release6") return {{"status", release6(s, nexus)}};
  // The actions above make their own SCSI-2 check. This one covers the reads, and an unknown
  // action also gets the conflict while another nexus holds the reservation.
  if (!s.scsi2.empty() && s.scsi2 != nexus) return {{"status", kConflict}};
  if (action == "read_keys") {
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& [nx, k] : s.regs) keys.push_back(k);
    return {{"status", 0}, {"generation", s.generation}, {"keys", keys}};
  }
  if (action == "read_reservation") {
    nlohmann::json j = {{"status", 0}, {"generation", s.generation}};
    if (s.reserved) j["reservation"] = {{"key", s.resv_key}, {"type", s.type}};
    return j;
  }
  // -1 lies outside the range of a SCSI status byte, so it cannot be mistaken for one.
  return {{"status", -1}, {"error", "unknown action"}};
}

}  // namespace sansim
