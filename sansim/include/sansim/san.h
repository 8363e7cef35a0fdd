// sansim: the simulated SAN inside khost. A SAN (arrays with controllers, target ports and LUNs,
// host ports, links) is described in JSON or taken from the built-in default. For every link that
// is up and every LUN of the link's array, khost has one physical block device named as the
// host drivers name them (nvme<ctrl>n<nsid> on major 259, sd<x> on major 8) whose queue answers
// the commands of the array's protocol from per-protocol command tables.
//
// In-process API for khost and tests; the control socket's "san" command (khostctl san ...)
// reaches the same calls. Every call returns 0 or -errno and, on failure, a message in *err.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "khost/blk.h"

namespace sansim {

// Replaces the running SAN by the one described. A description with an error leaves the running
// SAN unchanged; *err then names the field ("arrays[0].luns[2].capacity: ...").
int san_load_json(const nlohmann::json& desc, std::string* err);
int san_load_text(const std::string& text, std::string* err);
int san_load_file(const std::string& path, std::string* err);
int san_load_default(std::string* err);
// Tests: how many SCSI disk names exist (0 restores the host's 65536), so that running out of
// names can be shown without a SAN of that size.
void san_set_scsi_name_limit(int limit);
// A generated SAN of N arrays x M LUNs x P paths per LUN. In a description file:
//   {"generate": {"arrays": N, "luns": M, "paths": P, "protocol": "nvme"|"scsi",
//                 "capacity": SIZE}, "queue": {...}, "dev_loss_tmo": S}
// (defaults 1 array, 1 LUN, 2 paths, NVMe, 1 MiB LUNs); as text (khost --san gen:TEXT):
//   "arrays=1,luns=4096,paths=4,protocol=nvme,capacity=1M,hw_queues=1,depth=16,dev_loss_tmo=60"
// Each array has controllers A (TPG 0) and B (TPG 1) with the target ports alternating between
// them; an even P of 4 or more is split over two host ports; every host port is linked to every
// target port.
int san_gen_desc(const std::string& options, nlohmann::json* desc, std::string* err);
int san_load_gen(const std::string& options, std::string* err);
// The built-in default SAN: one NVMe array, controllers A and B (TPG 0 and 1), two host ports,
// two target ports per controller, four LUNs of 1 GiB, every host port linked to every target port.
const nlohmann::json& san_default_desc();
// Removes every device and forgets the SAN.
void san_clear();

// The SAN and its devices as JSON (what `khostctl san show` prints).
nlohmann::json san_show();
// {"devices", "bytes_per_device" (heap taken per path device made by the running SAN),
//  "graveyard" (removed devices still open), "threads" and "fds" of the process}:
// what `khostctl san stats` prints.
nlohmann::json san_stats();

struct DeviceInfo {
  std::string name;      // "nvme0n1", "sdb"
  uint32_t dev;          // MKDEV(major, minor)
  std::string protocol;  // "nvme" or "scsi"
  std::string link;      // "<host port>-<target port>"
  std::string array;
  uint32_t lun;          // LUN id (NVMe: the namespace id)
  int ctrl;              // NVMe controller instance, -1 for SCSI
  std::string hctl;      // "host:channel:target:lun"
  std::string vendor;
  std::string product;
};
std::vector<DeviceInfo> san_devices();
// The device of a link and LUN, if it exists now.
int san_find_device(const std::string& link, const std::string& array, uint32_t lun,
                    DeviceInfo* out);

// Links: "<host port name>-<target port name>". Each link of an NVMe array has one host NVMe
// controller whose <root>/sys/class/nvme-fabrics/ctl/nvme<N>/state reads "live\n" while the link
// (with its port, controller and array) is up and "connecting\n" while any of them is down; the
// file goes away when the link's devices are removed after dev_loss_tmo.
int san_link_set(const std::string& link, bool up, std::string* err);

// A reservation action on LUN "<array>:<lun id>" from nexus "<host port>|<target port>"; the host
// port need not exist, so a foreign initiator (another host) can register, reserve, release,
// clear, preempt and read. Request and answer as described with scsi_pr_action.
int san_pr(const std::string& nexus, const std::string& lun, const nlohmann::json& req,
           nlohmann::json* out, std::string* err);
// Makes a LUN ("<array>", LUN id) report another WWN (32 hexadecimal characters) in its identity
// answers (SCSI VPD page 0x83, NVMe vendor sub-command 0) through the named links, or through
// every link to its array when none is named; an empty WWN gives those links the LUN's own back.
int san_lun_wwn_set(const std::string& array, uint32_t lun, const std::string& wwn,
                    const std::vector<std::string>& links, std::string* err);

// The status a link's array reports for it at run time (SCSI page C4, NVMe path answer):
// {"potential_fault": 0-255, "tw_priority": -1 or 0-255, "power_plane": -1 or 0-255}, each
// optional; -1 gives back the port's or array's own value.
int san_link_status_set(const std::string& link, const nlohmann::json& set, std::string* err);

// Fault injection on a scope: "link" (link name), "port" (target port name), "controller"
// ("<array>:<controller>"), "lun" ("<array>:<lun id>") or "array" (array name). The fault:
//   {"down": bool}                    port/controller/array: its links count as down
//   {"scsi_status": 2, "sense": [key, asc, ascq], "host_byte": 0}    SCSI error answer
//   {"nvme_status": 0x281}            NVMe error answer
//   {"blk_status": 10}                the block status to end with (default: derived)
//   {"every": N}                      the error only on every N-th matching command
//   {"opcode": 0x28}                  only commands with this opcode (SCSI or NVMe)
//   {"hang": true}                    commands never complete (the request times out)
//   {"latency_us": N}                 completion N microseconds of khost time later
//   {"busy": true}                    the device reports busy (its queue's busy routine) and
//                                     refuses commands with BLK_STS_DEV_RESOURCE (retried later)
// Setting replaces the scope's fault; clear removes it.
int san_fault_set(const std::string& scope, const std::string& id, const nlohmann::json& fault,
                  std::string* err);
int san_fault_clear(const std::string& scope, const std::string& id, std::string* err);

// Answer faults on a "lun" ("<array>:<lun id>") or a "link" (link name): one SCSI pass-through
// command (SG_IO and the drivers' own commands, not reads and writes of the block layer), chosen
// by opcode and page, gets the given answer in place of the array's:
//   {"opcode": 0xA0, "data": "0000001000000000..."}         these bytes as the data (hex text or
//                                                           [bytes]; at most the request's length
//                                                           reaches the host, the rest is residual)
//   {"opcode": 0x12, "page": "std", "data": [...]}          standard INQUIRY only
//   {"opcode": 0x12, "page": 0x83, "scsi_status": 2, "sense": [5, 0x24, 0]}   a status (with sense
//                                                           for CHECK CONDITION), no data
//   {"opcode": 0x28, "host_byte": 7}                        a host byte
//   {"opcode": 0xA0, "driver_byte": 6}                      a driver byte
//   {..., "count": N}                                       only the next N matching commands
// "page" is the VPD page of INQUIRY ("std": without EVPD) or the service action of the
// service-action opcodes; absent, every page of the opcode. A scope holds one answer per opcode
// and page (setting one again replaces it); the link's answer goes before the LUN's, and an
// error fault (san_fault_set) before both. Clear removes every answer of the scope.
int san_answer_set(const std::string& scope, const std::string& id, const nlohmann::json& answer,
                   std::string* err);
int san_answer_clear(const std::string& scope, const std::string& id, std::string* err);

// LUN ownership: "<array>:<lun id>" gets the named working controller and, when given, owner
// (empty: unchanged). A controller going down ({"down": true} on its scope) moves the work of its
// LUNs to its partner (TPG id XOR 1) when that one is up; when it comes back, the work returns
// after the array's "failback_s" (default 0).
int san_owner_set(const std::string& lun, const std::string& work, const std::string& owner,
                  std::string* err);

// Special-LUN values at run time: "<array>:<lun id>" gets {"special": 0-255, "special_attr":
// 0-255, "tw_priority": 0-255, "capacity": SIZE} (each optional; the TwinSite priority is the
// LUN's array's). A capacity (bytes or "2G") only grows: the array answers with it at once, the
// host's path devices keep their size until each is rescanned.
int san_lun_set(const std::string& lun, const nlohmann::json& set, std::string* err);
// The path device takes its LUN's current capacity, as a rescan by the host makes it (the
// management daemon's rescan after a LUN grew).
int san_device_rescan(const std::string& device, std::string* err);
// Removes ("map" false) or adds again the LUN's devices on every link of its array at once.
int san_lun_map(const std::string& lun, bool map, std::string* err);
// Masks the LUN from one host port ("map" false) or shows it again: REPORT LUNS through that
// port's links leaves it out while the host's existing devices of it stay, as when an array's
// mapping view changes behind a host.
int san_lun_mask(const std::string& lun, const std::string& host_port, bool map, std::string* err);
// The host deletes the SCSI path device "H:C:T:L" (a write to the SCSI device's "delete"): the
// disk and its generic node go as when the device is lost, whatever the link's state, and the
// device stays away until a scan of its host finds its LUN again.
int san_scsi_delete(const std::string& hctl, std::string* err);
// The host scans SCSI host number `host` (a write of "C T L" to its "scan"): every link of that
// host port that is up gets a device for each LUN its target reports (mapped, presented through
// the target port, not masked from the host port) that has none. channel, target and lun narrow
// the scan; -1 stands for "-", every one. *added: the devices made.
int san_scsi_scan(uint32_t host, int64_t channel, int64_t target, int64_t lun, int* added,
                  std::string* err);

// Commands received by a device, by opcode: SCSI CDB opcode, or NVMe I/O / admin opcode
// (reads and writes of the block layer count as the opcode the host driver would send).
enum class OpKind { kScsi, kNvmeIo, kNvmeAdmin };
uint64_t san_counter(const std::string& device, OpKind kind, uint8_t opcode);
nlohmann::json san_counters(const std::string& device);
// Commands of the device that a fault acted on since the last reset: refused because its link
// (or the link's port, controller or array) was down or the device was gone, answered with an
// injected error, held for good or delayed. Tests see by it that a fault met the I/O.
uint64_t san_faulted(const std::string& device);
void san_counters_reset();
// Forgets the alarms each array received and holds raised ("" for every array).
int san_alarms_reset(const std::string& array, std::string* err);

// Writes as they reach the LUNs' media (writes of the block layer and the SCSI and NVMe write
// commands), recorded while a test asks for it. seq numbers them in the order in which their data
// was stored, from 1 on and never reused in the process; two writes that meet on a sector are
// stored one after the other, in seq order. tag holds the first eight bytes of the data
// (little-endian), by which a writer that puts a number there finds its writes; uptime_ns is
// khost's clock at the store.
struct WriteRecord {
  std::string array;
  uint32_t lun = 0;
  std::string link;  // the path it came through
  uint64_t offset = 0;  // bytes
  uint64_t length = 0;
  uint64_t tag = 0;
  uint64_t seq = 0;
  uint64_t uptime_ns = 0;
};
// Starts a new record (what the last one held is dropped).
void san_write_record_start();
// Ends the record and hands over what it holds, in seq order.
std::vector<WriteRecord> san_write_record_take();
// The seq of the last write stored so far: a write recorded with a greater one reached its medium
// after this call.
uint64_t san_write_seq();

// Waits until the background work of the SAN (device removal after a link loss) has run.
void san_sync();

// Registers the "san" command of khost's control socket (done when the library loads).
void san_register_ctl();

}  // namespace sansim
