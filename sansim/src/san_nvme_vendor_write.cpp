// Vendor admin command 0xC1 of the simulated NVMe arrays: data the host sends to the array.
// Sub-command 0 is the host information (2240 bytes), 1 an alarm (304 bytes), 2 the code-stream
// test (S x 1024 bytes). The array records each; `san show` lists them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "san_cmd.h"

namespace sansim {
namespace {

using namespace kh;

// Receives the vendor data a host sends, checks or pads its length, decodes little-endian fields
// at fixed offsets and stores them in the array's VendorRecord. Each handler copies the payload
// into a local buffer before it locks the record's mutex. Alarms go on to receive, which keeps a
// bounded history beside the alarms still raised, and to_json reports both with the host data and
// stream counters.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A field that fills its whole width needs no terminator, because strnlen stops at the width.
std::string text(const uint8_t* p, size_t width) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), width));
}

// The buffer is at least min_len long and zeroed, so a short payload can be read at fixed offsets
// up to min_len; a longer one is kept whole.
std::vector<uint8_t> take(NvmeCmd& c, size_t min_len) {
  std::vector<uint8_t> d(std::max<size_t>(c.data_len(), min_len), 0);
  c.data_out(d.data(), c.data_len());
  return d;
}

void host_info(NvmeCmd& c) {
  // The highest field read below ends at byte 178, so 192 bytes cover them all; a shorter payload
  // leaves the record unchanged.
  if (c.data_len() < 192) {
    c.status = NVME_SC_INVALID_FIELD | NVME_SC_DNR;
    return;
  }
  std::vector<uint8_t> d = take(c, 2240);
  VendorRecord& v = c.array.vendor;
  std::lock_guard<std::mutex> g(v.mu);
  v.host_known = true;
  v.host_len = le16(d.data());
  // Integer division drops a remainder: 384 gives 3 and 400 also gives 3.
  v.host_fc_ports = le16(d.data() + 176) / 128;
  v.host_name = text(d.data() + 28, 64);
  v.host_os = text(d.data() + 112, 48);
}

void alarm(NvmeCmd& c) {
  if (c.data_len() < 304) {
    c.status = NVME_SC_INVALID_FIELD | NVME_SC_DNR;
    return;
  }
  std::vector<uint8_t> d = take(c, 304);
  VendorAlarm a;
  a.serial = le64(d.data() + 80);
  a.opcode = d[88];
  a.type = d[89];
  a.controller = d[96];
  a.host = text(d.data() + 16, 64);
  // The WWN texts are read for path alarms only and stay empty for other types. The initiator
  // field ends at 224 + 80 = 304, exactly the minimum length checked above.
  if (a.type == 2 || a.type == 3) {
    a.target = text(d.data() + 144, 80);
    a.initiator = text(d.data() + 224, 80);
  }
  VendorRecord& v = c.array.vendor;
  std::lock_guard<std::mutex> g(v.mu);
  v.receive(a);
}

void stream(NvmeCmd& c) {
  std::vector<uint8_t> d = take(c, 2);
  VendorRecord& v = c.array.vendor;
  std::lock_guard<std::mutex> g(v.mu);
  ++v.streams;
  v.stream_len = c.data_len();
  // Only the low 16 bits of the length are compared: 65 x 1024 = 66560 bytes match a leading value
  // of 1024.
  v.stream_ok = c.data_len() >= 2 && le16(d.data()) == static_cast<uint16_t>(c.data_len());
}

const NvmeTable kNvmeVendorWrite{
    {true, nvme_admin_vendor_write, 0, host_info},
    {true, nvme_admin_vendor_write, 1, alarm},
    {true, nvme_admin_vendor_write, 2, stream},
};

}  // namespace

namespace {

// Alarms of one kind on one thing: a controller for the controller alarms (1, 5), a WWN pair
// for the path alarms (2, 3), the array itself for the common takeover (4).
bool same_alarm(const VendorAlarm& a, const VendorAlarm& b) {
  if (a.type != b.type) return false;
  if (a.type == 2 || a.type == 3) return a.initiator == b.initiator && a.target == b.target;
  if (a.type == 4) return true;
  return a.controller == b.controller;
}

nlohmann::json alarm_json(const VendorAlarm& a) {
  nlohmann::json j = {{"type", a.type}};
  if (a.type == 2 || a.type == 3) {
    j["initiator"] = a.initiator;
    j["target"] = a.target;
  } else if (a.type != 4) {
    j["controller"] = a.controller;
  }
  return j;
}

}  // namespace

// The caller must hold mu, as alarm does; locking it here would deadlock because std::mutex is not
// recursive.
void VendorRecord::receive(const VendorAlarm& a) {
  alarms.push_back(a);
  if (alarms.size() > kMaxAlarms) alarms.pop_front();
  // Removing the matching entry first keeps one raised entry per alarm when it is raised again. An
  // opcode other than 1 just clears it.
  std::erase_if(raised, [&](const VendorAlarm& r) { return same_alarm(r, a); });
  if (a.opcode == 1) raised.push_back(a);
}

// Host information and stream counters survive the reset.
void VendorRecord::reset_alarms() {
  std::lock_guard<std::mutex> g(mu);
  alarms.clear();
  raised.clear();
}

nlohmann::json VendorRecord::to_json() const {
  std::lock_guard<std::mutex> g(mu);
  nlohmann::json j = nlohmann::json::object();
  if (host_known) {
    j["host"] = {{"name", host_name}, {"os", host_os}, {"length", host_len},
                 {"fc_ports", host_fc_ports}};
  }
  nlohmann::json alarm_list = nlohmann::json::array();
  for (const VendorAlarm& a : alarms) {
    nlohmann::json j = {{"serial", a.serial}, {"opcode", a.opcode}, {"type", a.type},
                        {"controller", a.controller}, {"host", a.host}};
    if (a.type == 2 || a.type == 3) {
      j["initiator"] = a.initiator;
      j["target"] = a.target;
    }
    alarm_list.push_back(j);
  }
  j["alarms"] = alarm_list;
  nlohmann::json raised_list = nlohmann::json::array();
  for (const VendorAlarm& a : raised) raised_list.push_back(alarm_json(a));
  j["raised"] = raised_list;
  j["streams"] = {{"count", streams}, {"length", stream_len}, {"ok", stream_ok}};
  return j;
}

}  // namespace sansim
