// What an array keeps of the NVMe vendor data the host sends it (0xC1): the host information,
// the alarms and the code-stream tests, shown by `san show`.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace sansim {

struct VendorAlarm {
  uint64_t serial = 0;
  uint8_t opcode = 0;
  uint8_t type = 0;
  uint8_t controller = 0;
  std::string host;
};

struct VendorRecord {
  mutable std::mutex mu;
  bool host_known = false;
  uint32_t host_len = 0;       // D, the bytes the host information says it uses
  uint32_t host_fc_ports = 0;
  std::string host_name;
  std::string host_os;
  std::deque<VendorAlarm> alarms;  // the latest kMaxAlarms
  uint64_t streams = 0;
  uint32_t stream_len = 0;
  bool stream_ok = false;      // the last stream's length field matched its transfer
  static constexpr size_t kMaxAlarms = 32;

  nlohmann::json to_json() const;
};

}  // namespace sansim
