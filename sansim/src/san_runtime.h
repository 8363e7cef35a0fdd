// The running SAN: arrays, controllers, ports and LUNs with their faults and backing data, links
// with their state, and one path device (a gendisk with its queue) per link and LUN.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/scsi.h"
#include "khost/sched.h"
#include "san_answer.h"
#include "san_model.h"
#include "san_store.h"
#include "san_vendor_record.h"

namespace sansim {

struct Array;
struct Link;
struct HostPort;

struct Controller {
  ControllerDesc d;
  Array* array = nullptr;
  Fault fault;
  // khost time at which the controller started: at load, and again when it comes back up.
  std::atomic<uint64_t> start_ns{0};
  bool was_down = false;  // under the SAN lock
  // Seconds since the controller started (the start duration of the vendor pages).
  uint64_t start_duration_s() const;
};

struct TargetPort {
  TargetPortDesc d;
  Controller* ctrl = nullptr;
  Array* array = nullptr;
  Fault fault;
};

// The owner controller of a LUN and the one that works it now; the I/O path reads both without the
// SAN lock. failed_from is the working controller that a controller failure took the work from.
struct Lun {
  LunDesc d;
  // Bytes the array reports now; d.capacity is what the description gave. A LUN can grow at run
  // time while commands read it.
  std::atomic<uint64_t> capacity{0};
  Array* array = nullptr;
  std::atomic<Controller*> owner{nullptr};
  std::atomic<Controller*> work{nullptr};
  Controller* failed_from = nullptr;
  std::shared_ptr<Store> store;
  Fault fault;
  AnswerSet answers;
  std::shared_ptr<struct ScsiPrState> pr;  // reservations, created by the first such command
  bool unmapped = false;  // the array presents no device of the LUN
  // The WWN reported through a link instead of the LUN's own (a LUN remapped behind the host).
  mutable std::mutex wwn_mu;
  std::map<const Link*, std::array<uint8_t, 16>> wwn_by_link;
  // The identity answer's WWN through that link.
  void reported_wwn(const Link& link, uint8_t out[16]) const;
  // Whether the port presents the LUN (the description's "ports", every port when empty).
  bool exposed_on(const TargetPort& port) const;
  // Host ports the LUN is masked from: their REPORT LUNS leaves it out, their devices stay.
  mutable std::mutex mask_mu;
  std::set<const HostPort*> masked_from;
  bool masked_for(const HostPort* hp) const;
};

struct Array {
  ~Array();
  ArrayDesc d;
  kh::Timer* failback_timer = nullptr;  // brings work back failback_s after a controller returns
  std::vector<std::unique_ptr<Controller>> ctrls;
  std::vector<std::unique_ptr<TargetPort>> ports;
  std::vector<std::unique_ptr<Lun>> luns;
  Fault fault;
  VendorRecord vendor;  // host information, alarms and streams received
};

struct HostPort {
  HostPortDesc d;
  uint32_t host_no = 0;  // SCSI host number
};

// An NVMe controller of the host (one per link of an NVMe array): the parent device of the
// link's namespaces and its nvme-fabrics directory with the "state" file.
struct NvmeCtrl {
  int instance = -1;
  kh::Device dev{};
  std::string sysfs_dir;
  ~NvmeCtrl();
  void set_state(const char* state);
  // The controller is gone for the host (device loss): its sysfs directory and class link go.
  void remove_sysfs();
};

class PathDev;

// Commands received by a device, by kind (OpKind) and opcode. A kind's row of 256 counters is
// made by its first command, so a device pays only for the kinds it is sent.
class OpCounters {
 public:
  OpCounters() = default;
  OpCounters(const OpCounters&) = delete;
  OpCounters& operator=(const OpCounters&) = delete;
  ~OpCounters();
  void add(int kind, uint8_t opcode);
  uint64_t get(int kind, uint8_t opcode) const;
  void reset();

 private:
  std::atomic<std::atomic<uint64_t>*> rows_[3] = {};
};

struct Link {
  std::string name;  // "<host port>-<target port>"
  HostPort* hp = nullptr;
  TargetPort* tp = nullptr;
  uint32_t scsi_target = 0;
  bool admin_up = true;
  std::atomic<bool> up{false};  // read by the I/O path
  Fault fault;
  AnswerSet answers;
  // What the array reports in the link's status page (SCSI C4, NVMe path answer); -1: the
  // array's or port's own value.
  std::atomic<int> potential_fault{0};
  std::atomic<int> tw_priority{-1};
  std::atomic<int> power_plane{-1};
  std::shared_ptr<NvmeCtrl> ctrl;
  std::vector<std::unique_ptr<PathDev>> devs;
  kh::Timer* loss_timer = nullptr;
  std::atomic<uint64_t> loss_gen{0};
  // I/O the array served through this link and the time it took, without injected latency.
  std::atomic<uint64_t> io_count{0};
  std::atomic<uint64_t> io_delay_ns{0};
  // The total delay in the vendor pages' unit of 1024 microseconds.
  uint64_t io_delay_units() const { return io_delay_ns.load() / 1024000; }
  ~Link();
};

struct San {
  SanDesc desc;
  uint64_t id = 0;  // distinguishes SANs for background work queued before a reload
  std::vector<std::unique_ptr<HostPort>> host_ports;
  std::vector<std::unique_ptr<Array>> arrays;
  std::vector<std::unique_ptr<Link>> links;
  // Heap bytes taken while path devices were made, and how many were made (san_stats).
  uint64_t dev_bytes = 0;
  uint64_t dev_made = 0;
  // Backing files the load of this SAN created: a load that fails removes them, and only them.
  std::vector<std::string> made_files;
};

// One physical block device: a LUN seen through a link.
class PathDev {
 public:
  static std::unique_ptr<PathDev> create(San& san, Link& link, Lun& lun, std::string* err);
  ~PathDev();
  // Removes the disk and fails what it holds; the object stays until nothing has it open.
  void destroy();
  bool idle() const;  // destroyed and no longer open

  // The link went down: fail held and delayed commands with the transport error.
  void fail_pending();
  void set_state(bool up);
  // Takes the size the LUN reports now, as a host's driver does when it reads the size again:
  // the disk's capacity and the block device's size (its data file, BLKGETSIZE64).
  void take_lun_size();

  const std::string& name() const { return name_; }
  uint32_t devt() const { return kh::disk_devt(disk_); }
  Link& link() const { return *link_; }
  Lun& lun() const { return *lun_; }
  bool nvme() const { return nvme_; }
  int ctrl_instance() const { return ctrl_ ? ctrl_->instance : -1; }
  std::string hctl() const;
  kh::RequestQueue* queue() const { return queue_; }
  kh::Gendisk* disk() const { return disk_; }

  OpCounters counters;
  // Commands a fault acted on (see san_faulted).
  std::atomic<uint64_t> faulted{0};

  // Queue and disk operations.
  static kh::blk_status_t queue_rq(kh::HwQueue* hctx, const kh::QueueData* bd);
  static kh::BlkEhTimerReturn timeout(kh::Request* rq, bool reserved);
  static bool busy(kh::RequestQueue* q);
  static int ioctl(kh::BlockDevice* bdev, uint32_t mode, unsigned int cmd, unsigned long arg);

 private:
  PathDev() = default;
  static void delay_fire(void* arg);
  void handle(kh::Request* rq);
  void finish(kh::Request* rq, kh::blk_status_t st, uint64_t latency_ns);
  bool take(kh::Request* rq);  // removes rq from the held or delayed list
  void fail_transport(kh::Request* rq);
  int nvme_user_cmd(uint32_t mode, unsigned int cmd, unsigned long arg);
  int nvme_submit_io(uint32_t mode, unsigned long arg);
  int nvme_run_user(bool admin, kh::NvmeCommand& c, uint32_t data_len, uint64_t addr,
                    uint32_t timeout_ms, uint32_t* result);
  bool busy_fault() const;

  std::string name_;
  bool nvme_ = true;
  Link* link_ = nullptr;
  Lun* lun_ = nullptr;
  std::shared_ptr<Store> store_;
  std::shared_ptr<NvmeCtrl> ctrl_;
  std::unique_ptr<kh::ScsiDevice> sdev_;  // SCSI devices only
  kh::TagSet set_{};
  kh::RequestQueue* queue_ = nullptr;
  kh::Gendisk* disk_ = nullptr;
  int sd_index_ = -1;
  uint32_t minor_ = 0;
  std::atomic<bool> gone_{false};
  std::mutex mu_;  // held and delayed commands
  std::vector<kh::Request*> held_;
  std::multimap<uint64_t, kh::Request*> delayed_;
  kh::Timer* delay_timer_ = nullptr;
};

// LUN ownership (caller holds the SAN lock). A controller is down while its fault or its array's
// says so. Work on a controller that is down moves to its partner (TPG id XOR 1) when that one is
// up; fail_back_work returns it to the controller it was taken from once that one is up again.
bool ctrl_down(const Array& a, const Controller* c);
Controller* ctrl_partner(const Array& a, const Controller* c);
void fail_over_work(Array& a);
bool fail_back_pending(const Array& a);
void fail_back_work(Array& a);

// Device names and numbers (caller holds the SAN lock).
// The TwinSite priority a port answers: its own when set, else its array's.
uint8_t tw_priority_of(const Array& a, const TargetPort& tp);
// The LUNs of a TwinSite pair and a migration target and its source use one store.
void share_pair_stores(San& san);
// Applies {"special", "special_attr", "tw_priority", "capacity"} to a LUN (the TwinSite priority is its
// array's); the caller holds the SAN lock. Nothing changes when a field is bad.
int lun_apply_set(Lun& l, const nlohmann::json& set, std::string* err);
// How many of each there can be.
int nvme_instance_limit();
int ext_minor_limit();
int sd_index_limit();
int alloc_nvme_instance();
void free_nvme_instance(int instance);
int alloc_ext_minor();
void free_ext_minor(int minor);
int alloc_sd_index();
void free_sd_index(int index);
std::string sd_name(int index);
uint32_t sd_major(int index);
uint32_t sd_minor(int index);

// Runs fn on the running SAN under the SAN lock and returns its result; -ENOENT with a message
// when no SAN is loaded.
int with_running_san(const std::function<int(San&)>& fn, std::string* err);

// Set while any fault is active anywhere: the I/O path skips fault lookups otherwise.
extern std::atomic<int> g_faults_active;

}  // namespace sansim
