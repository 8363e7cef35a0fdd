// A physical path device: the gendisk and request queue of one LUN seen through one link. Its
// queue_rq counts the command, applies the faults of the path's scopes, runs the command from
// the protocol's tables against the LUN's store and completes it now, later (latency) or never
// (until its timeout ends it).
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "khost/clock.h"
#include "khost/context.h"
#include "khost/log.h"
#include "khost/tree_removal.h"
#include "khost/uaccess.h"
#include "san_cmd.h"
#include "vx_root.h"

namespace sansim {

using namespace kh;

// Numbers and names the disks, builds one path device per LUN and link, and carries requests from
// its queue to an answer. Block-layer requests and the ioctls' pass-through commands both arrive
// at handle through queue_rq; finish then completes them or parks them in delayed_, while hung
// ones wait in held_. Both containers are guarded by mu_, and whoever removes a request from them
// has to complete it. gone_ is set once by destroy and turns later commands into transport
// failures. This counter lets the I/O path skip the fault scopes while it is zero.
std::atomic<int> g_faults_active{0};

namespace {

// Names and numbers, under their own lock (objects may die outside the SAN lock). Each kind is a
// bitmap searched from the lowest word with a free bit, so thousands of devices are numbered in
// linear time.
class NumberSet {
 public:
  // Relies on every word below first_free_ being full. With word 0 full and word 1 holding binary
  // 1011, the lowest clear bit is 2, so the result is 64 + 2 = 66. A full word has to be skipped,
  // since __builtin_ctzll is undefined for zero.
  int take(int limit) {
    for (size_t w = first_free_; w < words_.size(); ++w) {
      if (words_[w] == ~0ull) continue;
      const int n = static_cast<int>(w * 64) + __builtin_ctzll(~words_[w]);
      // The limit is tested before the bit is set, so a refused request leaves the set unchanged.
      if (n >= limit) return -ENOSPC;
      words_[w] |= 1ull << (n % 64);
      first_free_ = w;
      return n;
    }
    const int n = static_cast<int>(words_.size() * 64);
    if (n >= limit) return -ENOSPC;
    // The new word starts with bit 0 taken, which is the number being returned.
    words_.push_back(1);
    first_free_ = words_.size() - 1;
    return n;
  }
  void give(int n) {
    const size_t w = static_cast<size_t>(n) / 64;
    if (n < 0 || w >= words_.size()) return;
    words_[w] &= ~(1ull << (n % 64));
    // Moving the start back keeps the rule that no free bit lies below first_free_; without it the
    // returned number would not be found again.
    if (w < first_free_) first_free_ = w;
  }

 private:
  std::vector<uint64_t> words_;
  size_t first_free_ = 0;
};
struct Numbers {
  std::mutex mu;
  NumberSet nvme, ext, sd;
};
// Never deleted, so devices destroyed late in the process can still give their numbers back.
Numbers& numbers() {
  static Numbers* n = new Numbers();
  return *n;
}
int lowest_free(NumberSet& used, int limit) {
  std::lock_guard<std::mutex> g(numbers().mu);
  return used.take(limit);
}
void release(NumberSet& used, int v) {
  std::lock_guard<std::mutex> g(numbers().mu);
  used.give(v);
}

// Disks past the 256th keep the sd majors and take the minors above 255, as the host's disk
// driver numbers them; names run on past "sdzz".
constexpr int kSdLimit = 1 << 16;
std::atomic<int> g_sd_limit{kSdLimit};

// The text goes to a temporary file that is closed before the rename, so a reader of path finds
// the old contents or the new, not a half-written file. A failed rename leaves the old file in
// place.
void write_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".new";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << text;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
}

}  // namespace

int nvme_instance_limit() { return 1 << 16; }
int ext_minor_limit() { return 1 << 20; }
int sd_index_limit() { return g_sd_limit.load(std::memory_order_relaxed); }
int alloc_nvme_instance() { return lowest_free(numbers().nvme, nvme_instance_limit()); }
void free_nvme_instance(int i) { release(numbers().nvme, i); }
int alloc_ext_minor() { return lowest_free(numbers().ext, ext_minor_limit()); }
void free_ext_minor(int m) { release(numbers().ext, m); }
int alloc_sd_index() { return lowest_free(numbers().sd, sd_index_limit()); }
void free_sd_index(int i) { release(numbers().sd, i); }
// A limit outside 1 to kSdLimit - 1 restores the default. Lowering it affects only new disks;
// indexes already handed out stay valid.
void san_set_scsi_name_limit(int limit) { g_sd_limit.store(limit > 0 && limit < kSdLimit ? limit : kSdLimit); }

std::string sd_name(int index) {
  std::string s;
  int n = index;
  do {
    s.insert(s.begin(), static_cast<char>('a' + n % 26));
    // The minus one makes this a count without a zero digit: 25 gives "sdz", 26 gives "sdaa", 701
    // gives "sdzz" and 702 gives "sdaaa".
    n = n / 26 - 1;
  } while (n >= 0);
  return "sd" + s;
}

// Bits 4 to 7 of the index choose among sixteen majors: groups 1 to 7 give 65 to 71, and groups 8
// to 15 give 128 to 135. Index 256 is back in group 0.
uint32_t sd_major(int index) {
  const int group = (index & 0xf0) >> 4;
  if (group == 0) return SCSI_DISK0_MAJOR;
  if (group < 8) return 64 + static_cast<uint32_t>(group);
  return 128 + static_cast<uint32_t>(group - 8);
}

// The low four bits are shifted to leave sixteen minors per disk, and the bits from 8 up stay
// where they are. Index 291 (0x123) gives minor 0x130 = 304 on major 66, so disks sharing a major
// do not overlap.
uint32_t sd_minor(int index) {
  return (static_cast<uint32_t>(index & 0xf) << 4) | (static_cast<uint32_t>(index) & 0xfff00u);
}

// ---- Command counters ----
OpCounters::~OpCounters() {
  for (auto& r : rows_) delete[] r.load();
}

// A row of 256 counters is made when its kind is first used, so unused kinds cost one pointer.
// Release on the exchange paired with the acquire loads makes the zeroed counters visible before
// the pointer is followed.
void OpCounters::add(int kind, uint8_t opcode) {
  std::atomic<uint64_t>* row = rows_[kind].load(std::memory_order_acquire);
  if (!row) {
    auto* made = new std::atomic<uint64_t>[256]();
    if (rows_[kind].compare_exchange_strong(row, made, std::memory_order_acq_rel))
      row = made;
    else
      delete[] made;  // another command made it first; row now holds that one
  }
  row[opcode].fetch_add(1, std::memory_order_relaxed);
}

uint64_t OpCounters::get(int kind, uint8_t opcode) const {
  const std::atomic<uint64_t>* row = rows_[kind].load(std::memory_order_acquire);
  return row ? row[opcode].load(std::memory_order_relaxed) : 0;
}

// Rows are zeroed but kept, because a command running at the same time may already hold a row
// pointer in add.
void OpCounters::reset() {
  for (auto& r : rows_)
    if (std::atomic<uint64_t>* row = r.load(std::memory_order_acquire))
      for (int i = 0; i < 256; ++i) row[i].store(0, std::memory_order_relaxed);
}

// ---- NVMe controllers ----
NvmeCtrl::~NvmeCtrl() {
  remove_sysfs();
  if (instance >= 0) free_nvme_instance(instance);
}

void NvmeCtrl::remove_sysfs() {
  if (sysfs_dir.empty()) return;
  kh::remove_tree(sysfs_dir);
  std::error_code ec;
  std::filesystem::remove(vxroot::path("/sys/class/nvme-fabrics/ctl/" + std::string(dev.name)),
                          ec);
  // An empty sysfs_dir means there are no files, which makes a second removal do nothing and stops
  // set_state from writing into a removed directory.
  sysfs_dir.clear();
}

void NvmeCtrl::set_state(const char* state) {
  device_set_attr(&dev, "state", state);
  if (!sysfs_dir.empty()) write_file(sysfs_dir + "/state", std::string(state) + "\n");
}

// ---- Path devices ----
namespace {

const MqOps* path_ops();
const BlockDeviceOps* path_fops();

// The limits have to agree with what handle serves: NVMe gets no WRITE SAME because handle refuses
// it there. The 2048 sectors are units of 512 bytes, so 1 MiB, and nvme_run_user applies the same
// bound to ioctl data.
void set_limits(RequestQueue* q, const Lun& lun, bool nvme) {
  QueueLimits& l = q->limits;
  l.logical_block_size = static_cast<uint16_t>(lun.d.block_size);
  l.physical_block_size = lun.d.block_size;
  l.io_min = lun.d.block_size;
  l.max_hw_sectors = 2048;
  l.max_sectors = 2048;
  l.max_segments = 256;
  l.max_segment_size = 1u << 20;
  l.max_discard_sectors = l.max_hw_discard_sectors = 1u << 22;
  l.max_discard_segments = nvme ? 256 : 1;
  l.discard_granularity = lun.d.block_size;
  l.max_write_zeroes_sectors = 1u << 16;
  l.max_write_same_sectors = nvme ? 0 : 0xffff;
  blk_queue_flag_set(QUEUE_FLAG_NONROT, q);
  blk_queue_flag_set(QUEUE_FLAG_DISCARD, q);
  if (!nvme) blk_queue_flag_set(QUEUE_FLAG_SCSI_PASSTHROUGH, q);
}

}  // namespace

// Every failure sets *err and returns null; dropping the unique_ptr runs the destructor, which
// undoes the steps taken so far. Each step therefore has to leave a mark the destructor can test,
// such as sd_index_, name_ or set_.impl.
std::unique_ptr<PathDev> PathDev::create(San& san, Link& link, Lun& lun, std::string* err) {
  std::unique_ptr<PathDev> d(new PathDev());
  d->nvme_ = lun.array->d.nvme;
  d->link_ = &link;
  d->lun_ = &lun;
  d->store_ = lun.store;
  uint32_t major, minor;
  if (d->nvme_) {
    d->ctrl_ = link.ctrl;
    int m = alloc_ext_minor();
    if (m < 0) {
      *err = "no free minor of major 259";
      return nullptr;
    }
    d->minor_ = static_cast<uint32_t>(m);
    major = BLOCK_EXT_MAJOR;
    minor = d->minor_;
    // For NVMe a non-empty name tells the destructor that a minor is held, so it may be set only
    // after the minor was obtained.
    d->name_ = "nvme" + std::to_string(d->ctrl_->instance) + "n" + std::to_string(lun.d.id);
    register_blkdev(BLOCK_EXT_MAJOR, "blkext");
  } else {
    d->sd_index_ = alloc_sd_index();
    if (d->sd_index_ < 0) {
      *err = "no free SCSI disk name (at most " + std::to_string(sd_index_limit()) + ")";
      return nullptr;
    }
    major = sd_major(d->sd_index_);
    minor = sd_minor(d->sd_index_);
    d->name_ = sd_name(d->sd_index_);
    register_blkdev(major, "sd");
    d->sdev_ = std::make_unique<ScsiDevice>();
    ScsiDevice& s = *d->sdev_;
    s.host_no = link.hp->host_no;
    s.channel = 0;
    s.id = link.scsi_target;
    s.lun = lun.d.id;
    std::snprintf(s.dev.name, sizeof(s.dev.name), "%u:0:%u:%u", s.host_no, s.id, lun.d.id);
    s.dev.bus_name = "scsi";
    // Identity strings are cut or blank-padded to the fixed widths of SCSI INQUIRY, 8, 16 and 4
    // characters; "VARNEX" becomes six letters and two blanks.
    std::snprintf(s.vendor, sizeof(s.vendor), "%-8.8s", lun.array->d.vendor.c_str());
    std::snprintf(s.model, sizeof(s.model), "%-16.16s", lun.array->d.product.c_str());
    std::snprintf(s.rev, sizeof(s.rev), "%-4.4s", lun.array->d.revision.c_str());
    s.state.store(ScsiDevState::kRunning);
    device_set_attr(&s.dev, "vendor", s.vendor);
    device_set_attr(&s.dev, "model", s.model);
    device_set_attr(&s.dev, "rev", s.rev);
    device_set_attr(&s.dev, "state", "running");
    device_set_attr(&s.dev, "timeout", "30");
    device_set_attr(&s.dev, "queue_depth", std::to_string(san.desc.queue_depth).c_str());
    // The identifier the host records when it finds the disk; a later change of the LUN's
    // identity shows only in the answers, as on a host.
    uint8_t wwn[16];
    lun.reported_wwn(link, wwn);
    device_set_attr(&s.dev, "wwid", ("naa." + nvme_nguid_hex(wwn)).c_str());
  }

  d->set_.ops = path_ops();
  d->set_.nr_hw_queues = san.desc.hw_queues;
  d->set_.queue_depth = san.desc.queue_depth;
  d->set_.cmd_size = 0;
  d->set_.numa_node = -1;
  d->set_.timeout = 30 * kHz;
  d->set_.driver_data = d.get();
  if (int rc = blk_mq_alloc_tag_set(&d->set_); rc != 0) {
    *err = d->name_ + ": tag set (" + std::to_string(rc) + ")";
    return nullptr;
  }
  int qerr = 0;
  d->queue_ = blk_mq_init_queue(&d->set_, &qerr);
  if (!d->queue_) {
    *err = d->name_ + ": queue (" + std::to_string(qerr) + ")";
    return nullptr;
  }
  // The static callbacks get only a queue, and find their device through this pointer.
  d->queue_->queuedata = d.get();
  d->queue_->scsi_device = d->nvme_ ? nullptr : d->sdev_.get();
  set_limits(d->queue_, lun, d->nvme_);
  // The timer has to exist before add_disk, since from then on requests can arrive and finish may
  // need to arm it.
  d->delay_timer_ = timer_create(&PathDev::delay_fire, d.get());

  // Sixteen minors per SCSI disk match the shift by four in sd_minor; a namespace has the single
  // minor allocated above.
  Gendisk* g = alloc_disk(d->nvme_ ? 1 : 16);
  std::snprintf(g->disk_name, sizeof(g->disk_name), "%s", d->name_.c_str());
  g->major = major;
  g->first_minor = minor;
  g->fops = path_fops();
  g->queue = d->queue_;
  g->private_data = d.get();
  g->dev.parent = d->nvme_ ? &d->ctrl_->dev : &d->sdev_->dev;
  if (d->nvme_) {
    // The namespace's own attributes, as a host shows them beside the disk.
    const std::string nguid = nvme_nguid_hex(lun.d.wwn);
    device_set_attr(&g->dev, "nsid", std::to_string(lun.d.id).c_str());
    device_set_attr(&g->dev, "wwid", ("eui." + nguid).c_str());
    device_set_attr(&g->dev, "nguid", (nguid.substr(0, 8) + "-" + nguid.substr(8, 4) + "-" +
                                       nguid.substr(12, 4) + "-" + nguid.substr(16, 4) + "-" +
                                       nguid.substr(20)).c_str());
  }
  d->disk_ = g;
  // Capacity is counted in 512-byte sectors whatever the LUN's block size, so 1 GiB is 2097152.
  set_capacity(g, lun.capacity.load() >> 9);
  set_disk_ro(g, lun.d.read_only);
  if (int rc = add_disk(g); rc != 0) {
    *err = d->name_ + ": add_disk (" + std::to_string(rc) + ")";
    return nullptr;
  }
  return d;
}

std::string PathDev::hctl() const {
  return std::to_string(link_->hp->host_no) + ":0:" + std::to_string(link_->scsi_target) + ":" +
         std::to_string(lun_->d.id);
}

// Only the first call does the work, so the destructor can follow an earlier explicit call.
// Setting gone_ ahead of everything else makes handle fail commands that still arrive during the
// teardown.
void PathDev::destroy() {
  if (gone_.exchange(true)) return;
  if (disk_) del_gendisk(disk_);
  if (queue_) {
    blk_set_queue_dying(queue_);
    // Hung requests would otherwise end only by their timeout, so they are completed before the
    // queue is cleaned up.
    fail_pending();
    blk_cleanup_queue(queue_);  // the disk keeps its own reference to the queue
    queue_ = nullptr;
  }
  // The timer goes after the queue, because finish may arm it as long as requests are being
  // served.
  if (delay_timer_) {
    timer_destroy(delay_timer_);
    delay_timer_ = nullptr;
  }
}

// An opener can still reach this object through the disk's private_data, so being gone is not
// enough while the open count is above zero.
bool PathDev::idle() const { return gone_.load() && (!disk_ || disk_open_count(disk_) == 0); }

// Numbers are returned after the disk is put, so a new device cannot take the same name or minor
// earlier. On a partly built object the tests skip whatever create did not reach.
PathDev::~PathDev() {
  destroy();
  if (disk_) put_disk(disk_);
  if (set_.impl) blk_mq_free_tag_set(&set_);
  if (nvme_) {
    if (!name_.empty()) {
      free_ext_minor(static_cast<int>(minor_));
      unregister_blkdev(BLOCK_EXT_MAJOR, "blkext");
    }
  } else if (sd_index_ >= 0) {
    unregister_blkdev(sd_major(sd_index_), "sd");
    free_sd_index(sd_index_);
  }
}

// The range check in handle reads the LUN's capacity directly, so a resize already governs I/O
// before this brings the disk's visible size into line.
void PathDev::take_lun_size() {
  if (!disk_) return;
  const uint64_t sectors = lun_->capacity.load() >> 9;
  // The block device first: whoever the change event wakes reads the new size everywhere.
  if (BlockDevice* b = bdget_disk(disk_, 0)) {
    bd_set_size(b, sectors << 9);
    bdput(b);
  }
  set_capacity(disk_, sectors);
}

// Changes only what the host shows; whether commands get through is decided by the link's up flag
// in handle. An NVMe device has no state of its own here, so just the disk's attributes are
// refreshed.
void PathDev::set_state(bool up) {
  if (!nvme_) {
    sdev_->state.store(up ? ScsiDevState::kRunning : ScsiDevState::kTransportOffline);
    device_set_attr(&sdev_->dev, "state", up ? "running" : "transport-offline");
  }
  if (disk_ && !gone_.load()) disk_refresh_attrs(disk_);
}

// ---- The I/O path ----
namespace {

// No CDB is built for block-layer requests. The opcode serves to count them and to match faults,
// and the default takes in write zeroes, write same and secure erase.
uint8_t scsi_opcode_of(unsigned int op) {
  switch (op) {
    case REQ_OP_READ: return READ_10;
    case REQ_OP_WRITE: return WRITE_10;
    case REQ_OP_FLUSH: return SYNCHRONIZE_CACHE;
    case REQ_OP_DISCARD: return UNMAP;
    default: return WRITE_SAME_16;
  }
}

uint8_t nvme_opcode_of(unsigned int op) {
  switch (op) {
    case REQ_OP_READ: return nvme_cmd_read;
    case REQ_OP_WRITE: return nvme_cmd_write;
    case REQ_OP_FLUSH: return nvme_cmd_flush;
    case REQ_OP_DISCARD: return nvme_cmd_dsm;
    default: return nvme_cmd_write_zeroes;
  }
}

// Combined faults of the scopes a command passes (LUN, link, target port, controller, array).
struct Effective {
  bool error = false;
  bool hang = false;
  uint64_t latency_ns = 0;
  FaultSpec err;
};

// Negative opcode or sub values in a fault match everything. Latencies do not add up: 2 ms on the
// LUN and 5 ms on the array delay by 5 ms. The first scope in order whose error is due supplies
// it, and take_error is not asked of later scopes, so their turn is not used up.
void collect(Fault* const* scopes, size_t n, uint8_t opcode, int sub, Effective* e) {
  for (size_t i = 0; i < n; ++i) {
    Fault* f = scopes[i];
    if (!f->active()) continue;
    const FaultSpec s = f->get();
    if (s.opcode >= 0 && s.opcode != opcode) continue;
    if (s.sub >= 0 && s.sub != sub) continue;
    if (s.hang) e->hang = true;
    if (s.latency_ns > e->latency_ns) e->latency_ns = s.latency_ns;
    if (s.error && !e->error && f->take_error(s.every)) {
      e->error = true;
      e->err = s;
    }
  }
}

}  // namespace

bool PathDev::busy_fault() const {
  if (g_faults_active.load(std::memory_order_relaxed) == 0) return false;
  const Fault* const scopes[] = {&lun_->fault, &link_->fault, &link_->tp->fault,
                                 &link_->tp->ctrl->fault, &lun_->array->fault};
  for (const Fault* f : scopes)
    if (f->active() && f->get().busy) return true;
  return false;
}

// A gone device reports not busy, so that its requests are sent on and failed rather than kept
// waiting.
bool PathDev::busy(RequestQueue* q) {
  auto* d = static_cast<PathDev*>(q->queuedata);
  return d && !d->gone_.load(std::memory_order_acquire) && d->busy_fault();
}

blk_status_t PathDev::queue_rq(HwQueue* hctx, const QueueData* bd) {
  auto* d = static_cast<PathDev*>(hctx->queue->queuedata);
  // A busy device takes nothing now; the block layer (or a cloning driver) tries again later.
  if (d->busy_fault()) return BLK_STS_DEV_RESOURCE;
  // The busy test has to come before this, as a refused request must not be started. Once started
  // it belongs to the device: handle completes, holds or delays it, so the return value is OK even
  // when the command fails.
  blk_mq_start_request(bd->rq);
  d->handle(bd->rq);
  return BLK_STS_OK;
}

// Fills in only the protocol's own result; the caller still has to complete the request with
// BLK_STS_TRANSPORT.
void PathDev::fail_transport(Request* rq) {
  if (nvme_)
    rq->nvme.status = NVME_SC_HOST_PATH_ERROR;
  else
    rq->scsi.result = scsi_result(0, DID_TRANSPORT_FAILFAST, 0);
}

void PathDev::handle(Request* rq) {
  const unsigned int op = req_op(rq);
  const bool pass = blk_rq_is_passthrough(rq);
  int kind;
  uint8_t opcode;
  if (nvme_) {
    const bool admin = pass && (rq->rq_flags & RQF_ADMIN);
    // The kind selects the counter row: 0 for SCSI, 1 for NVMe I/O and 2 for NVMe admin.
    kind = admin ? 2 : 1;
    opcode = pass ? rq->nvme.cmd->opcode : nvme_opcode_of(op);
  } else {
    kind = 0;
    opcode = pass ? rq->scsi.cmd[0] : scsi_opcode_of(op);
  }
  // Counted before the link is looked at, so commands that fail on a dead path are included, while
  // those refused as busy are not.
  counters.add(kind, opcode);

  if (gone_.load(std::memory_order_acquire) || !link_->up.load(std::memory_order_acquire)) {
    faulted.fetch_add(1, std::memory_order_relaxed);
    fail_transport(rq);
    blk_mq_complete_request_status(rq, BLK_STS_TRANSPORT);
    return;
  }

  Effective eff;
  if (g_faults_active.load(std::memory_order_relaxed) > 0) {
    Fault* const scopes[] = {&lun_->fault, &link_->fault, &link_->tp->fault,
                             &link_->tp->ctrl->fault, &lun_->array->fault};
    // Vendor opcodes carry their sub-command in the low byte of dword 10.
    const int sub = nvme_ && pass && opcode >= 0xC0 ? int(rq->nvme.cmd->cdw10 & 0xff) : -1;
    collect(scopes, 5, opcode, sub, &eff);
  }
  if (eff.hang || eff.error || eff.latency_ns != 0) faulted.fetch_add(1, std::memory_order_relaxed);
  if (eff.hang) {
    // A hang outranks an injected error or latency. The state is tested again under mu_ because
    // fail_pending empties held_ under the same lock after gone_ is set: either this sees gone_,
    // or fail_pending sees the request. Without the second test a request could be added after the
    // last sweep.
    std::unique_lock<std::mutex> g(mu_);
    if (link_->up.load() && !gone_.load()) {
      held_.push_back(rq);
      return;
    }
    g.unlock();
    fail_transport(rq);
    blk_mq_complete_request_status(rq, BLK_STS_TRANSPORT);
    return;
  }

  blk_status_t st;
  TargetPort& tp = *link_->tp;
  Array& array = *lun_->array;
  // An injected error replaces the command altogether, so no data moves and the store is not
  // touched. A blk_status of zero or more in the fault is used as it is; a negative one means it
  // is derived from the protocol status.
  if (eff.error) {
    const FaultSpec& f = eff.err;
    if (nvme_) {
      rq->nvme.status = f.nvme_status ? f.nvme_status : uint16_t(NVME_SC_INTERNAL);
      st = f.blk_status >= 0 ? static_cast<blk_status_t>(f.blk_status)
                             : nvme_blk_status(static_cast<uint16_t>(rq->nvme.status));
    } else {
      bool sense = f.scsi_status == SAM_STAT_CHECK_CONDITION;
      if (sense) {
        rq->scsi.sense_len = static_cast<uint32_t>(
            scsi_build_sense(rq->scsi.sense, SCSI_SENSE_BUFFERSIZE, f.sense_key, f.asc, f.ascq));
        // A short sense length lets the host's sense-length gates be exercised.
        if (f.sense_len != 0 && f.sense_len < rq->scsi.sense_len) rq->scsi.sense_len = f.sense_len;
      }
      rq->scsi.result = scsi_result(sense ? DRIVER_SENSE : 0, f.host_byte, f.scsi_status);
      st = f.blk_status >= 0 ? static_cast<blk_status_t>(f.blk_status)
                             : scsi_blk_status(f.host_byte, f.scsi_status, f.sense_key, pass);
    }
  } else if (nvme_ && pass) {
    NvmeCmd c{{rq, *lun_, *link_, tp, array}, *rq->nvme.cmd, (rq->rq_flags & RQF_ADMIN) != 0};
    nvme_execute(c);
    rq->nvme.status = c.status;
    rq->nvme.result = c.result;
    st = nvme_blk_status(c.status);
  } else if (pass) {
    ScsiCmd c{{rq, *lun_, *link_, tp, array}, rq->scsi.cmd, rq->scsi.cmd_len};
    // An empty CDB has no opcode to look up and is answered as an invalid one. When
    // scsi_answer_fault returns true the tables are skipped.
    if (c.cdb_len == 0)
      c.check_condition(ILLEGAL_REQUEST, 0x20, 0x00);
    else if (!scsi_answer_fault(c))
      scsi_execute(c);
    if (c.sense_len) {
      std::memcpy(rq->scsi.sense, c.sense, c.sense_len);
      rq->scsi.sense_len = c.sense_len;
    }
    rq->scsi.result = scsi_result(static_cast<uint8_t>((c.sense_len ? DRIVER_SENSE : 0) | c.driver), c.host, c.status);
    rq->scsi.resid_len = c.resid;
    // The low four bits of byte 2 are the sense key in fixed-format sense data.
    st = scsi_blk_status(c.host, c.status, c.sense_len ? c.sense[2] & 0x0f : 0, true);
  } else {
    // A block-layer request: the disk driver turns it into its protocol's command.
    const uint64_t off = blk_rq_pos(rq) << 9;
    const uint64_t len = blk_rq_bytes(rq);
    st = BLK_STS_OK;
    // The second test catches a sum that wraps past 64 bits. A range that crosses the end is
    // refused whole, before any byte moves; a flush carries no range and is exempt.
    if (op != REQ_OP_FLUSH && (off + len > lun_->capacity.load() || off + len < off)) {
      if (nvme_) rq->nvme.status = NVME_SC_LBA_RANGE | NVME_SC_DNR;
      st = BLK_STS_TARGET;
    } else {
      CmdBase c{rq, *lun_, *link_, tp, array};
      switch (op) {
        // The result is not needed, because store_io reports failure only for writes.
        case REQ_OP_READ: c.store_io(off, len, false); break;
        case REQ_OP_WRITE:
          if (!c.store_io(off, len, true)) st = BLK_STS_NOSPC;
          break;
        case REQ_OP_FLUSH: break;
        case REQ_OP_DISCARD:
        case REQ_OP_WRITE_ZEROES:
        case REQ_OP_SECURE_ERASE: store_->zero(off, len); break;
        case REQ_OP_WRITE_SAME: {
          if (nvme_) {
            st = BLK_STS_NOTSUPP;
            break;
          }
          // The request carries one block that is repeated over the range: 4096 bytes with
          // 512-byte blocks make eight writes. When one cannot be stored the loop stops, and the
          // blocks already written stay.
          std::vector<uint8_t> block(lun_->d.block_size);
          c.data_out(block.data(), block.size());
          for (uint64_t at = 0; at < len && st == BLK_STS_OK; at += block.size())
            if (!store_->write(off + at, block.data(), block.size())) st = BLK_STS_NOSPC;
          break;
        }
        default: st = BLK_STS_NOTSUPP; break;
      }
    }
  }
  // Only block-layer reads and writes enter the link's service time, and the sum is taken before
  // finish adds any latency.
  if (!pass && (op == REQ_OP_READ || op == REQ_OP_WRITE) && !eff.error) {
    // The array's own service time; an injected link latency comes after it.
    const uint64_t now = uptime_ns();
    link_->io_count.fetch_add(1);
    link_->io_delay_ns.fetch_add(now > rq->start_time_ns ? now - rq->start_time_ns : 0);
  }
  finish(rq, st, eff.latency_ns);
}

void PathDev::finish(Request* rq, blk_status_t st, uint64_t latency_ns) {
  if (latency_ns == 0) {
    blk_mq_complete_request_status(rq, st);
    return;
  }
  // The status is kept in the request because delay_fire completes it later without passing one.
  rq->status = st;
  // Measured from the start of the request, so a clock stepped meanwhile counts too.
  const uint64_t due = rq->start_time_ns + latency_ns;
  bool first;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = delayed_.emplace(due, rq);
    // Only a new earliest entry needs the timer. With 5 ms pending, a request due at 8 ms waits
    // for delay_fire to rearm, while one due at 3 ms moves the timer forward.
    first = it == delayed_.begin();
  }
  if (first) kh::mod_timer_ns(delay_timer_, due);
}

// Due requests are taken out under mu_ and completed after it is released, so no completion code
// runs with the lock held. Once taken out they can no longer be found by a timeout, which keeps
// each from being completed twice.
void PathDev::delay_fire(void* arg) {
  auto* d = static_cast<PathDev*>(arg);
  const uint64_t now = uptime_ns();
  std::vector<Request*> due;
  uint64_t next = 0;
  {
    std::lock_guard<std::mutex> g(d->mu_);
    while (!d->delayed_.empty() && d->delayed_.begin()->first <= now) {
      due.push_back(d->delayed_.begin()->second);
      d->delayed_.erase(d->delayed_.begin());
    }
    if (!d->delayed_.empty()) next = d->delayed_.begin()->first;
  }
  for (Request* rq : due) blk_mq_complete_request(rq);
  if (next) kh::mod_timer_ns(d->delay_timer_, next);
}

// True hands the caller the sole right and the duty to complete the request; false means someone
// else has it.
bool PathDev::take(Request* rq) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (*it == rq) {
      held_.erase(it);
      return true;
    }
  }
  for (auto it = delayed_.begin(); it != delayed_.end(); ++it) {
    if (it->second == rq) {
      delayed_.erase(it);
      return true;
    }
  }
  return false;
}

// This is how a hung command ends, unless fail_pending takes it first.
BlkEhTimerReturn PathDev::timeout(Request* rq, bool) {
  auto* d = static_cast<PathDev*>(rq->q->queuedata);
  if (!d->take(rq)) return BLK_EH_DONE;  // its completion is already on the way
  // The host aborts the command: NVMe reports an aborted command, SCSI a timed-out one.
  if (d->nvme_)
    rq->nvme.status = NVME_SC_ABORT_REQ | NVME_SC_DNR;
  else
    rq->scsi.result = scsi_result(0, DID_TIME_OUT, 0);
  blk_mq_complete_request_status(rq, BLK_STS_IOERR);
  return BLK_EH_DONE;
}

// A delayed request loses the status stored by finish and reports a transport failure, although
// its command has already run: a delayed write is in the store by then.
void PathDev::fail_pending() {
  std::vector<Request*> all;
  {
    std::lock_guard<std::mutex> g(mu_);
    all.swap(held_);
    for (auto& [due, rq] : delayed_) all.push_back(rq);
    delayed_.clear();
  }
  for (Request* rq : all) {
    fail_transport(rq);
    blk_mq_complete_request_status(rq, BLK_STS_TRANSPORT);
  }
}

// ---- ioctls of the path device: SG_IO on SCSI disks, NVMe pass-through on namespaces ----
int PathDev::ioctl(BlockDevice* bdev, uint32_t mode, unsigned int cmd, unsigned long arg) {
  auto* d = static_cast<PathDev*>(bdev->bd_disk->private_data);
  // destroy clears queue_, which the calls below use, so a gone device is turned away first.
  if (!d || d->gone_.load()) return -ENXIO;
  if (!d->nvme_ && cmd == SG_IO) return blk_sg_io(d->queue_, d->disk_, mode, arg);
  if (d->nvme_ && (cmd == NVME_IOCTL_ADMIN_CMD || cmd == NVME_IOCTL_IO_CMD))
    return d->nvme_user_cmd(mode, cmd, arg);
  if (d->nvme_ && cmd == NVME_IOCTL_SUBMIT_IO) return d->nvme_submit_io(mode, arg);
  return -ENOTTY;
}

namespace {

// The pass-through record: in the caller's memory, or (NVME_IOCTL_KERNEL_RECORD in the open
// mode) already in kernel memory at arg. The data it points to is always in the caller's memory.
bool record_in(uint32_t mode, unsigned long arg, void* rec, size_t len) {
  if (mode & NVME_IOCTL_KERNEL_RECORD) {
    if (arg == 0) return false;
    std::memcpy(rec, reinterpret_cast<const void*>(arg), len);
    return true;
  }
  return copy_from_user(rec, arg, len) == 0;
}

// Writes a single field at its offset and leaves the rest of the caller's record alone. It relies
// on record_in having refused a null arg.
bool record_out(uint32_t mode, unsigned long arg, size_t off, const void* val, size_t len) {
  if (mode & NVME_IOCTL_KERNEL_RECORD) {
    std::memcpy(reinterpret_cast<char*>(arg) + off, val, len);
    return true;
  }
  return copy_to_user(arg + off, val, len) == 0;
}

}  // namespace

int PathDev::nvme_user_cmd(uint32_t mode, unsigned int cmd, unsigned long arg) {
  might_sleep("nvme_user_cmd");
  NvmePassthruCmd u{};
  if (!record_in(mode, arg, &u, sizeof(u))) return -EFAULT;
  if (u.flags || u.metadata_len) return -EINVAL;
  NvmeCommand c{};
  c.opcode = u.opcode;
  c.nsid = u.nsid;
  c.cdw2 = u.cdw2;
  c.cdw3 = u.cdw3;
  c.cdw10 = u.cdw10;
  c.cdw11 = u.cdw11;
  c.cdw12 = u.cdw12;
  c.cdw13 = u.cdw13;
  c.cdw14 = u.cdw14;
  c.cdw15 = u.cdw15;
  int status = nvme_run_user(cmd == NVME_IOCTL_ADMIN_CMD, c, u.data_len, u.addr, u.timeout_ms,
                             &u.result);
  // A negative value is an errno and leaves the caller's result field as it was. A positive NVMe
  // status is an answer from the device, so the result is still written back.
  if (status < 0) return status;
  if (!record_out(mode, arg, offsetof(NvmePassthruCmd, result), &u.result, sizeof(u.result)))
    return -EFAULT;
  return status;
}

// NVME_IOCTL_SUBMIT_IO: a read, write or compare of (nblocks + 1) logical blocks of this
// namespace, as the host driver builds it from the 48-byte user record.
int PathDev::nvme_submit_io(uint32_t mode, unsigned long arg) {
  might_sleep("nvme_submit_io");
  NvmeUserIo io{};
  if (!record_in(mode, arg, &io, sizeof(io))) return -EFAULT;
  if (io.flags) return -EINVAL;
  switch (io.opcode) {
    case nvme_cmd_write:
    case nvme_cmd_read:
    case nvme_cmd_compare:
      break;
    default:
      return -EINVAL;
  }
  // The count is zero-based: nblocks 7 with 512-byte blocks is 4096 bytes. It is computed in 64
  // bits and checked before being narrowed for nvme_run_user.
  const uint64_t len = (uint64_t(io.nblocks) + 1) * lun_->d.block_size;
  if (len > UINT32_MAX) return -EINVAL;
  NvmeCommand c{};
  c.opcode = io.opcode;
  c.nsid = lun_->d.id;
  // The 64-bit start block is split with the low half first: 0x100000002 gives cdw10 = 2 and cdw11
  // = 1.
  c.cdw10 = static_cast<uint32_t>(io.slba);
  c.cdw11 = static_cast<uint32_t>(io.slba >> 32);
  // The control bits sit above the block count: nblocks 7 with control 0x8000 gives 0x80000007.
  c.cdw12 = io.nblocks | (uint32_t(io.control) << 16);
  c.cdw13 = io.dsmgmt;
  c.cdw14 = io.reftag;
  c.cdw15 = io.apptag | (uint32_t(io.appmask) << 16);
  uint32_t result = 0;
  return nvme_run_user(false, c, static_cast<uint32_t>(len), io.addr, 0, &result);
}

// Runs one pass-through command with its data in the caller's memory. Returns the NVMe status
// (0 success), or -errno.
int PathDev::nvme_run_user(bool admin, NvmeCommand& cmd, uint32_t data_len, uint64_t addr,
                           uint32_t timeout_ms, uint32_t* result) {
  // Checked first, because the length comes from the caller and sizes the buffer allocated below.
  if (uint64_t(data_len) > (uint64_t(queue_->limits.max_hw_sectors) << 9)) return -EINVAL;
  const bool write = nvme_is_write(cmd.opcode);
  // The buffer starts zeroed, so a command that returns fewer bytes than asked for leaves zeros,
  // not old memory, in what the caller receives.
  std::vector<uint8_t> data(data_len);
  if (write && data_len && copy_from_user(data.data(), addr, data_len) != 0) return -EFAULT;
  int err = 0;
  Request* rq = blk_mq_alloc_request(queue_, write ? unsigned(REQ_OP_DRV_OUT) : unsigned(REQ_OP_DRV_IN), 0, &err);
  if (!rq) return err;
  if (admin) rq->rq_flags |= RQF_ADMIN;
  rq->nvme.cmd_buf = cmd;
  // A timeout too short for one tick is raised to one tick; zero from the caller leaves the
  // request's timeout as allocated.
  if (timeout_ms) rq->timeout = static_cast<uint32_t>(ms_to_ticks(timeout_ms) ? ms_to_ticks(timeout_ms) : 1);
  if (data_len && (err = blk_rq_map_kern(queue_, rq, data.data(), data_len, GFP_KERNEL)) != 0) {
    blk_mq_free_request(rq);
    return err;
  }
  blk_execute_rq(queue_, disk_, rq, false);
  // Everything needed from the request is read out before it is freed.
  const bool timed_out = rq->rq_flags & RQF_TIMED_OUT;
  const int status = static_cast<int>(rq->nvme.status);
  *result = static_cast<uint32_t>(rq->nvme.result);
  blk_mq_free_request(rq);
  if (timed_out) return -EINTR;
  // Data goes back to the caller whatever the NVMe status, but not after a timeout.
  if (!write && data_len && copy_to_user(addr, data.data(), data_len) != 0) return -EFAULT;
  return status;
}

namespace {

// One static table serves every path device, so the pointer stored in each tag set stays valid for
// the life of the process.
const MqOps* path_ops() {
  static const MqOps ops = [] {
    MqOps o{};
    o.queue_rq = &PathDev::queue_rq;
    o.timeout = &PathDev::timeout;
    o.busy = &PathDev::busy;
    return o;
  }();
  return &ops;
}

const BlockDeviceOps* path_fops() {
  static const BlockDeviceOps fops = {nullptr, nullptr, &PathDev::ioctl};
  return &fops;
}

}  // namespace

}  // namespace sansim
