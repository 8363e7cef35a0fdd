// The description of a SAN as read from JSON (no running state) and the fault records.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sansim {

struct ControllerDesc {
  std::string name;  // at most 8 characters (TPG names are 8 characters in vendor answers)
  uint32_t tpg = 0;  // 0-31
  bool name_reported = true;  // false: the vendor answers carry an empty TPG name
  // The TPG name the vendor answers carry; the name itself still identifies the controller here.
  std::string reported_name() const { return name_reported ? name : std::string(); }
};

struct TargetPortDesc {
  std::string name;  // unique in the SAN
  std::string wwn;
  std::string controller;
  uint32_t id = 0;
  uint8_t type = 1;  // 1: 16-character WWNs (FC), 2: 80-character names
  int tw_priority = -1;  // TwinSite priority answered on this port; -1: the array's
  bool shared_card = false;  // on an interface module the array's controllers share
};

struct LunDesc {
  uint32_t id = 0;  // SCSI LUN; the NVMe namespace id (1 and above)
  uint8_t wwn[16] = {};
  uint64_t capacity = 0;  // bytes
  uint32_t block_size = 512;
  std::string owner;  // controller names
  std::string work;
  std::string name;
  std::string file;  // backing file; empty = sparse memory
  uint8_t special_attr = 0;  // special-LUN attribute byte of the namespace answer
  // Special-LUN byte: bit 6 TwinSite member, bit 7 image LUN of a migration.
  uint8_t special = 0;
  std::string twin;          // "ARRAY:ID" of the other LUN of a TwinSite pair
  std::string migrate_from;  // "ARRAY:ID" of the source this LUN is the migration target of
  bool trespass = true;      // bit 1 of that byte: the LUN supports trespass
  // Alignment basics of the namespace answer.
  uint32_t hash_factor = 0;
  uint16_t domain = 0;
  uint8_t granularity = 0;
  uint8_t skip_step = 0;
  uint8_t slice_size_shift = 26;
  uint8_t slice_id_shift = 8;
  bool read_only = false;
  // Target ports (names) that expose the LUN; empty: every port of the array.
  std::vector<std::string> ports;
};

// One row of the array's error-consultation table (vendor page C5).
struct ErrConsultDesc {
  uint8_t status = 0x02;
  uint8_t sense_key = 0, asc = 0, ascq = 0;
  uint8_t retry = 0;      // 1 by count, 2 by time, else none
  uint16_t limit = 0;
  uint8_t delay = 0;      // seconds
  uint8_t failover = 0;   // 1 path, 2 TPG, 3 or 4 array
};

// The rows an array reports when its description gives none.
const std::vector<ErrConsultDesc>& default_err_consult();

struct ArrayDesc {
  std::string name;
  std::string vendor;    // at most 8
  std::string product;   // at most 16
  std::string revision;  // at most 4
  std::string serial;    // exactly 20
  std::string wwn;       // 16 characters
  uint8_t version_major = 2;
  uint8_t version_minor = 19;
  uint16_t capability = 0;
  uint8_t tw_priority = 0;       // TwinSite priority in the array's coding (0, 1, 2)
  uint8_t power_plane = 0;
  uint32_t view_alg_version = 1;
  uint64_t view_version = 1;
  bool nvme = true;
  uint32_t failback_s = 0;  // seconds before LUN work returns to a controller that came back
  std::vector<ControllerDesc> controllers;
  std::vector<TargetPortDesc> ports;
  std::vector<LunDesc> luns;
  std::vector<ErrConsultDesc> err_consult = default_err_consult();
};

struct HostPortDesc {
  std::string name;
  std::string wwn;
};

struct LinkDesc {
  std::string host_port;
  std::string target_port;
  bool up = true;
};

struct SanDesc {
  uint32_t dev_loss_tmo = 60;  // seconds from a link loss to the removal of its devices
  uint32_t hw_queues = 2;
  uint32_t queue_depth = 64;
  // The most the memory-backed LUNs of the SAN may hold together (they are sparse: only what was
  // written takes memory); a write past it fails.
  uint64_t memory_limit = 4ull << 30;
  std::vector<HostPortDesc> host_ports;
  std::vector<ArrayDesc> arrays;
  std::vector<LinkDesc> links;
};

// Gives the two LUNs of a TwinSite pair one identity and a migration target its source's
// identity; each array keeps its own serial number. Returns false with a message on a bad pair.
bool resolve_pairs(SanDesc* d, std::string* err);

// A size in bytes: a positive number, or digits with an optional K, M, G or T ("1G"). false with
// what is wrong in *why.
bool parse_size(const nlohmann::json& v, uint64_t* out, std::string* why);

// Reads and checks a description. On error returns -EINVAL and a message that starts with the
// path of the offending field.
int parse_san(const nlohmann::json& j, SanDesc* out, std::string* err);
// A description with "generate" (and at most "dev_loss_tmo" and "queue" beside it) expanded into
// the full description it stands for. 0, or -EINVAL with a message.
int expand_generated(const nlohmann::json& j, nlohmann::json* out, std::string* err);

// Checks a parsed description as a whole against what khost can build (device names and numbers,
// backing files), before anything of it is built. -EINVAL, -ENOSPC or -EPERM with a message.
int check_san(const SanDesc& d, std::string* err);
const nlohmann::json& default_san_json();

// How an NVMe array names itself: the controller's model number "<vendor>-<product>" (hosts split
// it at the last '-'), and a namespace's NGUID (the LUN's 16-byte WWN) as 32 lower-case digits.
std::string nvme_model(const ArrayDesc& a);
std::string nvme_nguid_hex(const uint8_t (&wwn)[16]);

// ---- Faults ----
struct FaultSpec {
  bool down = false;
  bool error = false;      // answer with an error
  uint8_t scsi_status = 0x02;
  uint8_t sense_key = 0, asc = 0, ascq = 0;
  uint8_t host_byte = 0;
  uint16_t nvme_status = 0;
  int blk_status = -1;     // -1: derived from the protocol answer
  uint32_t every = 0;      // 0 or 1: every matching command
  int opcode = -1;         // -1: every opcode
  uint32_t sense_len = 0;  // bytes of sense data returned (0: all that was built)
  int sub = -1;            // vendor sub-command (low byte of dword 10 of opcodes 0xC0 and up)
  bool hang = false;
  bool busy = false;  // the device reports itself busy and refuses commands for now
  uint64_t latency_ns = 0;
};
int parse_fault(const nlohmann::json& j, FaultSpec* out, std::string* err);
nlohmann::json fault_json(const FaultSpec& f);

// The fault of one scope. The I/O path reads `active` without a lock.
class Fault {
 public:
  void set(const FaultSpec& s);
  void clear();
  bool active() const { return active_.load(std::memory_order_acquire); }
  FaultSpec get() const;
  // Counts a matching command; true when this one gets the error (every N-th).
  bool take_error(uint32_t every);

 private:
  std::atomic<bool> active_{false};
  mutable std::mutex mu_;
  FaultSpec spec_;
  std::atomic<uint64_t> matched_{0};
};

}  // namespace sansim
