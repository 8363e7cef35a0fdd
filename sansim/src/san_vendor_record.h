// What an array keeps of the vendor data the host sends it: the host information, the alarms
// received (the latest few) and the alarms raised on it (a create adds one, a clear takes it
// away), and the code-stream tests, shown by `san show`.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sansim {

struct VendorAlarm {
  uint64_t serial = 0;
  uint8_t opcode = 0;
  uint8_t type = 0;
  uint8_t controller = 0;
  std::string host;
  std::string initiator;  // the path alarms' WWN pair
  std::string target;
};

struct VendorRecord {
  mutable std::mutex mu;
  bool host_known = false;
  uint32_t host_len = 0;       // D, the bytes the host information says it uses
  uint32_t host_fc_ports = 0;
  std::string host_name;
  std::string host_os;
  std::deque<VendorAlarm> alarms;  // the latest kMaxAlarms
  std::vector<VendorAlarm> raised; // in the order raised
  uint64_t streams = 0;
  uint32_t stream_len = 0;
  bool stream_ok = false;      // the last stream's length field matched its transfer
  static constexpr size_t kMaxAlarms = 32;

  nlohmann::json to_json() const;
  // Logs a received alarm and raises or clears it; the caller holds mu.
  void receive(const VendorAlarm& a);
  // Forgets the received and the raised alarms.
  void reset_alarms();
};

}  // namespace sansim
