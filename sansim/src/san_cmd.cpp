// The command tables' registry and dispatch, data movement between requests and stores, and the
// block statuses the host drivers derive from SCSI and NVMe answers.
#include "san_cmd.h"
#include "san_scsi_pr.h"
#include "san_write_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sansim {
namespace {

// Keeps handler rows by opcode, runs the one that fits a command, and gives handlers the means to
// move data and report errors. Table objects fill one shared registry as they are constructed;
// scsi_execute and nvme_execute read it without a lock, so registration has to be finished before
// commands run. The status left in the command object is then reduced to a block status by the two
// functions near the end.
struct Registry {
  std::vector<ScsiEntry> scsi[256];
  std::vector<NvmeEntry> nvme_admin[256];
  std::vector<NvmeEntry> nvme_io[256];
};
// Built on first use, because tables in other files register during static initialization, whose
// order across files is not fixed. It is never deleted, so it stays valid through exit.
Registry& reg() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

// An INQUIRY is decided by its EVPD bit: 12 01 83 gives 0x83, while 12 00 00 gives kStdInquiry,
// not page 0.
int scsi_page_of(const uint8_t* cdb, uint16_t len) {
  if (len < 3) return kAnyPage;
  switch (cdb[0]) {
    case kh::INQUIRY: return (cdb[1] & 1) ? cdb[2] : kStdInquiry;
    case kh::SERVICE_ACTION_IN_16:
    case 0xA3:  // MAINTENANCE IN
    case 0x5E:  // PERSISTENT RESERVE IN
    case 0x5F:  // PERSISTENT RESERVE OUT
      return cdb[1] & 0x1f;
    default: return kAnyPage;
  }
}

ScsiTable::ScsiTable(std::initializer_list<ScsiEntry> rows) {
  for (const ScsiEntry& e : rows) {
    auto& v = reg().scsi[e.opcode];
    auto it = std::find_if(v.begin(), v.end(), [&](const ScsiEntry& x) { return x.page == e.page; });
    if (it != v.end()) *it = e; else v.push_back(e);
  }
}

NvmeTable::NvmeTable(std::initializer_list<NvmeEntry> rows) {
  for (const NvmeEntry& e : rows) {
    auto& v = e.admin ? reg().nvme_admin[e.opcode] : reg().nvme_io[e.opcode];
    auto it = std::find_if(v.begin(), v.end(), [&](const NvmeEntry& x) { return x.sub == e.sub; });
    if (it != v.end()) *it = e; else v.push_back(e);
  }
}

void scsi_execute(ScsiCmd& c) {
  if (scsi_pr_conflict(c)) return;
  const auto& rows = reg().scsi[c.cdb[0]];
  if (rows.empty()) {
    c.check_condition(kh::ILLEGAL_REQUEST, 0x20, 0x00);
    return;
  }
  const int page = scsi_page_of(c.cdb, c.cdb_len);
  const ScsiEntry* any = nullptr;
  // An exact page beats a kAnyPage row in whatever order they were registered, so the wildcard is
  // only remembered here.
  for (const ScsiEntry& e : rows) {
    if (e.page == page) {
      e.fn(c);
      return;
    }
    if (e.page == kAnyPage) any = &e;
  }
  if (any) {
    any->fn(c);
    return;
  }
  c.check_condition(kh::ILLEGAL_REQUEST, 0x24, 0x00);
}

void nvme_execute(NvmeCmd& c) {
  const uint8_t op = c.cmd.opcode;
  // Commands not marked admin are looked up as I/O commands first; the vendor admin opcodes
  // also arrive that way when a driver sends them on a namespace queue.
  const std::vector<NvmeEntry>* rows = c.admin ? &reg().nvme_admin[op] : &reg().nvme_io[op];
  // The fallback depends on the opcode alone: once it has an I/O row, admin rows are not tried,
  // even if no sub-command matches.
  if (!c.admin && rows->empty()) rows = &reg().nvme_admin[op];
  if (rows->empty()) {
    c.status = kh::NVME_SC_INVALID_OPCODE | kh::NVME_SC_DNR;
    return;
  }
  // A vendor opcode with cdw10 0x1234 selects sub-command 0x34. Lower opcodes look for kAnyPage
  // itself.
  const int sub = op >= 0xC0 ? int(c.cmd.cdw10 & 0xff) : kAnyPage;
  const NvmeEntry* any = nullptr;
  for (const NvmeEntry& e : *rows) {
    if (e.sub == sub) {
      e.fn(c);
      return;
    }
    if (e.sub == kAnyPage) any = &e;
  }
  if (any) {
    any->fn(c);
    return;
  }
  c.status = kh::NVME_SC_INVALID_FIELD | kh::NVME_SC_DNR;
}

size_t scsi_vpd_pages(uint8_t* out, size_t max) {
  std::vector<int> pages;
  for (const ScsiEntry& e : reg().scsi[kh::INQUIRY])
    if (e.page >= 0) pages.push_back(e.page);
  std::sort(pages.begin(), pages.end());
  size_t n = 0;
  for (int p : pages)
    if (n < max) out[n++] = static_cast<uint8_t>(p);
  return n;
}

size_t CmdBase::data_in(const void* buf, size_t len) {
  return kh::blk_rq_copy_to(rq, 0, buf, std::min<size_t>(len, data_len()));
}

size_t CmdBase::data_out(void* buf, size_t len) const {
  return kh::blk_rq_copy_from(rq, 0, buf, std::min<size_t>(len, data_len()));
}

namespace {
struct IoWalk {
  Store* store;
  uint64_t off;
  uint64_t left;
  bool write;
  bool failed;
};
bool io_segment(void* base, uint32_t len, void* arg) {
  auto* w = static_cast<IoWalk*>(arg);
  // The last piece may exceed what is left: for 4096 bytes over two pieces of 3000, the second
  // moves 1096. This keeps the copy inside the locked range.
  const uint64_t n = std::min<uint64_t>(len, w->left);
  if (w->write) {
    if (!w->store->write_locked(w->off, base, n)) {
      w->failed = true;
      return false;
    }
  } else {
    w->store->read_locked(w->off, base, n);
  }
  w->off += n;
  w->left -= n;
  return w->left != 0;
}
}  // namespace

bool CmdBase::store_io(uint64_t off, uint64_t len, bool write) {
  if (!len) return true;
  IoWalk w{lun.store.get(), off, len, write, false};
  // The request's pieces move under one hold of its range: a sector split between two pieces
  // stays whole as well.
  Store::RangeLock hold(*w.store, off, len);
  kh::blk_rq_for_each_segment(rq, io_segment, &w);
  // Recorded while the range is still held, and only if no piece failed. len - w.left is what
  // really moved, which is less than len when the request's data ran out first.
  if (write && !w.failed && g_write_recording.load(std::memory_order_relaxed))
    write_record_add(*this, off, len - w.left);
  return !w.failed;
}

void ScsiCmd::check_condition(uint8_t key, uint8_t asc, uint8_t ascq) {
  status = kh::SAM_STAT_CHECK_CONDITION;
  sense_len = static_cast<uint32_t>(kh::scsi_build_sense(sense, sizeof(sense), key, asc, ascq));
}

// The residual is counted against the request's buffer, not the allocation length: a 96-byte page
// with allocation length 36 and a 255-byte buffer copies 36 and leaves 219.
void ScsiCmd::answer(const void* buf, size_t len, size_t alloc_len) {
  const size_t want = std::min(len, alloc_len);
  const size_t done = data_in(buf, want);
  resid = data_len() > done ? static_cast<uint32_t>(data_len() - done) : 0;
}

// The host byte is judged before passthrough, so a lost path is reported as such to both kinds of
// request. A reservation conflict becomes NEXUS only for file-system requests; a passthrough gets
// IOERR.
kh::blk_status_t scsi_blk_status(uint8_t host, uint8_t status, uint8_t sense_key,
                                 bool passthrough) {
  if (host == kh::DID_OK && status == kh::SAM_STAT_GOOD) return kh::BLK_STS_OK;
  switch (host) {
    case kh::DID_TRANSPORT_FAILFAST: return kh::BLK_STS_TRANSPORT;
    case kh::DID_TARGET_FAILURE: return kh::BLK_STS_TARGET;
    case kh::DID_NEXUS_FAILURE: return kh::BLK_STS_NEXUS;
    default: break;
  }
  if (passthrough) return kh::BLK_STS_IOERR;
  // A file-system request: the disk driver reads the answer.
  if (status == kh::SAM_STAT_RESERVATION_CONFLICT) return kh::BLK_STS_NEXUS;
  if (status == kh::SAM_STAT_CHECK_CONDITION) {
    if (sense_key == kh::MEDIUM_ERROR) return kh::BLK_STS_MEDIUM;
    if (sense_key == kh::ILLEGAL_REQUEST) return kh::BLK_STS_TARGET;
  }
  return kh::BLK_STS_IOERR;
}

kh::blk_status_t nvme_blk_status(uint16_t status) {
  // The mask drops the flag bits above the status code and type, so 0x4002 and 0x0002 both give
  // NOTSUPP.
  switch (status & 0x7ff) {
    case 0x000: return kh::BLK_STS_OK;
    case 0x081: return kh::BLK_STS_NOSPC;
    case 0x080: return kh::BLK_STS_TARGET;
    case 0x180: case 0x183: case 0x001: case 0x002: case 0x00B: return kh::BLK_STS_NOTSUPP;
    case 0x280: case 0x281: case 0x287: case 0x286: case 0x182: case 0x285:
      return kh::BLK_STS_MEDIUM;
    case 0x282: case 0x283: case 0x284: case 0x181: return kh::BLK_STS_PROTECTION;
    case 0x083: return kh::BLK_STS_NEXUS;
    case 0x370: return kh::BLK_STS_TRANSPORT;
    default: return kh::BLK_STS_IOERR;
  }
}

void put_text(uint8_t* p, size_t width, const std::string& s, uint8_t pad) {
  std::memset(p, pad, width);
  // Text longer than the field is cut, and no terminator is written.
  std::memcpy(p, s.data(), std::min(width, s.size()));
}

}  // namespace sansim
