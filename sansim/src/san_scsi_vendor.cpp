// Vendor SCSI answers of the simulated arrays, from the array model: the vital product data pages
// C0 (controller and interface data), C4 (port status), C5 (error-consultation table), C8 (disk
// and array identity), C9 (target port groups and port location), the host-information switch
// (opcode 0xC7) and the driver's vendor mode page 0x31/01 (MODE SELECT records host information,
// alarms and code-stream tests; MODE SENSE returns the code-stream pattern), the ownership change
// of vendor page 0x2C/01 and the view report (opcode 0xF5) of a small view model. Target port group
// ids are digit coded ('1' is TPG 0); multi-byte numbers are big-endian.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "san_cmd.h"

namespace sansim {
namespace {

using namespace kh;

constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kHostInfoSwitch = 0xC7;
constexpr uint8_t kViewReport = 0xF5;
// The view model: shards and vnodes spread over the array's controllers in turn.
constexpr uint32_t kViewLen = 4096;
constexpr uint32_t kItemsAt = 20;
constexpr uint32_t kShards = 64;
constexpr uint32_t kVnodes = 16;
constexpr uint32_t kUnits = 16;
constexpr uint32_t kCpus = 4;

uint16_t alloc16(const uint8_t* cdb, int at) { return uint16_t(cdb[at] << 8 | cdb[at + 1]); }
uint8_t digit(uint32_t tpg) { return static_cast<uint8_t>('1' + tpg); }

bool version_above(const Array& a, uint8_t major, uint8_t minor) {
  return a.d.version_major > major || (a.d.version_major == major && a.d.version_minor > minor);
}

const Controller* partner_of(const Array& array, const Controller* ctrl) {
  for (const auto& c : array.ctrls) {
    if (c->d.tpg == (ctrl->d.tpg ^ 1u)) return c.get();
  }
  return nullptr;
}

void vpd_answer(ScsiCmd& c, std::vector<uint8_t>& d) {
  put_be16(d.data() + 2, static_cast<uint16_t>(d.size() - 4));
  c.answer(d.data(), d.size(), alloc16(c.cdb, 3));
}

// The array serial number (20 characters) at 4-23.
void vpd_serial(ScsiCmd& c) {
  std::vector<uint8_t> d(28, 0);
  d[1] = 0x80;
  put_text(d.data() + 4, 20, c.array.d.serial, ' ');
  vpd_answer(c, d);
}

void vpd_c0(ScsiCmd& c) {
  const Array& a = c.array;
  std::vector<uint8_t> d(744, 0);
  d[1] = 0xC0;
  d[11] = static_cast<uint8_t>(a.d.capability);
  d[12] = static_cast<uint8_t>(a.d.capability >> 8);
  d[160] = c.lun.d.special;
  // Above 2.4 the version is coded as 2, major, 4, minor.
  if (version_above(a, 2, 4)) {
    d[183] = 2;
    d[184] = a.d.version_major;
    d[185] = 4;
    d[186] = a.d.version_minor;
  } else {
    d[183] = a.d.version_major;
    d[185] = a.d.version_minor;
  }
  d[187] = a.d.version_major;
  d[189] = a.d.version_minor;
  d[191] = c.port.d.type;
  put_text(d.data() + 192, 241, c.port.d.wwn, 0);
  put_text(d.data() + 433, 241, c.link.hp->d.wwn, 0);
  d[694] = c.lun.d.special_attr;
  put_be32(d.data() + 700, a.d.view_alg_version);
  put_be64(d.data() + 704, a.d.view_version);
  d[712] = a.d.power_plane;
  put_text(d.data() + 716, 20, a.d.serial, ' ');
  vpd_answer(c, d);
}

void vpd_c4(ScsiCmd& c) {
  std::vector<uint8_t> d(44, 0);
  d[1] = 0xC4;
  d[29] = digit(c.port.ctrl->d.tpg);
  d[30] = static_cast<uint8_t>(c.link.potential_fault.load());
  put_be64(d.data() + 32, c.port.ctrl->start_duration_s());
  const int tw = c.link.tw_priority.load();
  d[40] = tw >= 0 ? static_cast<uint8_t>(tw) : tw_priority_of(c.array, c.port);
  d[41] = c.port.d.shared_card ? 1 : 0;
  const int plane = c.link.power_plane.load();
  d[42] = plane >= 0 ? static_cast<uint8_t>(plane) : c.array.d.power_plane;
  vpd_answer(c, d);
}

// The array's error-consultation rows, 16 bytes each.
void vpd_c5(ScsiCmd& c) {
  const std::vector<ErrConsultDesc>& rows = c.array.d.err_consult;
  std::vector<uint8_t> d(8 + 16 * rows.size(), 0);
  d[1] = 0xC5;
  d[4] = static_cast<uint8_t>(rows.size());
  uint8_t* p = d.data() + 8;
  for (const ErrConsultDesc& r : rows) {
    p[0] = 15;
    p[1] = r.status;
    p[2] = r.sense_key;
    p[3] = r.asc;
    p[4] = r.ascq;
    p[5] = r.retry;
    put_be16(p + 6, r.limit);
    p[8] = r.delay;
    p[9] = r.failover;
    p += 16;
  }
  vpd_answer(c, d);
}

void vpd_c8(ScsiCmd& c) {
  const Array& a = c.array;
  const LunDesc& l = c.lun.d;
  std::vector<uint8_t> d(468, 0);
  d[1] = 0xC8;
  put_text(d.data() + 29, 40, l.name.substr(0, 40), 0);
  put_text(d.data() + 90, 16, a.d.wwn, 0);
  put_text(d.data() + 107, 80, a.d.name.substr(0, 80), 0);
  put_be32(d.data() + 192, l.id);
  put_be32(d.data() + 196, l.hash_factor);
  put_be16(d.data() + 200, l.domain);
  d[202] = l.granularity;
  d[203] = l.skip_step;
  if (l.name.size() > 40) {
    const std::string long_name = l.name.substr(0, 255);
    put_be16(d.data() + 206, static_cast<uint16_t>(long_name.size()));
    put_text(d.data() + 208, 256, long_name, 0);
  }
  d[464] = l.slice_size_shift;
  d[465] = l.slice_id_shift;
  vpd_answer(c, d);
}

void vpd_c9(ScsiCmd& c) {
  const Array& a = c.array;
  const Controller& ctrl = *c.port.ctrl;
  // Read once: ownership may move while the answer is built.
  const Controller* work = c.lun.work;
  const Controller* owner = c.lun.owner;
  std::vector<uint8_t> d(264, 0);
  d[1] = 0xC9;
  if (!version_above(a, 2, 1)) {
    d[8] = static_cast<uint8_t>(0x81 + work->d.tpg);
    d[9] = static_cast<uint8_t>(0x81 + owner->d.tpg);
  }
  d[11] = a.ctrls.size() == 1 ? 1 : 0;
  d[12] = digit(work->d.tpg);
  d[13] = digit(owner->d.tpg);
  d[14] = digit(ctrl.d.tpg);
  d[15] = static_cast<uint8_t>(ctrl.d.tpg);
  put_text(d.data() + 16, 16, "CTRL " + ctrl.d.name, 0);
  d[32] = static_cast<uint8_t>(c.port.d.id);
  put_text(d.data() + 33, 16, c.port.d.name, 0);
  d[49] = 1;  // board type
  d[50] = 2;  // frame type
  d[51] = 0;  // frame id
  put_be64(d.data() + 52, c.link.io_count.load());
  put_be64(d.data() + 60, c.link.io_delay_units());
  d[68] = c.lun.d.trespass ? 1 : 0;
  put_text(d.data() + 69, 8, ctrl.d.reported_name(), 0);
  put_text(d.data() + 77, 8, work->d.reported_name(), 0);
  put_text(d.data() + 85, 8, owner->d.reported_name(), 0);
  if (const Controller* m = partner_of(a, owner)) {
    d[93] = digit(m->d.tpg);
    put_text(d.data() + 94, 8, m->d.reported_name(), 0);
  }
  put_text(d.data() + 102, 32, "frame 0", 0);
  put_text(d.data() + 134, 128, a.d.name + "/" + ctrl.d.name + "/" + c.port.d.name, 0);
  vpd_answer(c, d);
}

// Sub-code 0x81: the host-information collection switch, open.
void host_info_switch(ScsiCmd& c) {
  if (c.cdb_len < 16 || c.cdb[14] != 0x81) {
    c.check_condition(ILLEGAL_REQUEST, 0x24, 0x00);
    return;
  }
  uint8_t d[8] = {};
  put_be16(d + 2, 4);
  d[4] = 1;
  c.answer(d, sizeof(d), alloc16(c.cdb, 12));
}

std::string text(const uint8_t* p, size_t width) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), width));
}

// The code-stream pattern of S kilobytes: the first block, then copies of the second.
std::vector<uint8_t> stream_pattern(uint32_t kb) {
  std::vector<uint8_t> d(kb * 1024, 0);
  uint8_t* b = d.data();
  b[3] = 0x10;
  b[7] = 0x08;
  b[14] = 0x28;
  b[16] = 0x71;
  b[17] = 0x01;
  b[18] = kb == 10 ? 0x27 : (kb == 8 ? 0x1F : 0x0B);
  b[19] = 0xEC;
  b[20] = 0x02;
  b[21] = 0x02;
  b[22] = 0xC2;
  std::memset(b + 23, 0x7E, 167);
  b[190] = 0x74;
  b[191] = 0x7E;
  b[192] = 0xAB;
  std::memset(b + 193, 0xB5, 51);
  b[244] = 0x5E;
  b[245] = 0x4A;
  std::memset(b + 246, 0x7E, 168);
  b[414] = 0x6B;
  b[415] = 0x7E;
  b[416] = 0x54;
  std::memset(b + 417, 0x4A, 51);
  b[468] = 0xBE;
  b[469] = 0xB5;
  b[470] = 0x7E;
  for (uint32_t blk = 1; blk < 2 * kb; ++blk) {
    std::memcpy(b + 512 * blk + 23, b + 23, 512 - 23);
  }
  return d;
}

// Vendor page 0x2C/01: the addressed LUN is worked by the controller of the port it came through.
// Arrays before 2.1 take the LUNs marked 0x81 at byte 58 + LUN number instead.
void ownership_change(ScsiCmd& c, const std::vector<uint8_t>& d, uint32_t len) {
  if (len < 58 || d[17] != 0x01) {
    c.check_condition(ILLEGAL_REQUEST, 0x26, 0x00);
    return;
  }
  std::vector<Lun*> luns;
  if (version_above(c.array, 2, 0)) {
    luns.push_back(&c.lun);
  } else {
    for (auto& l : c.array.luns) {
      const uint32_t at = 58 + l->d.id;
      if (l->d.id < 256 && at < len && d[at] == 0x81) luns.push_back(l.get());
    }
  }
  for (Lun* l : luns) {
    if (!l->d.trespass) {
      c.check_condition(ILLEGAL_REQUEST, 0x26, 0x00);
      return;
    }
  }
  for (Lun* l : luns) l->work.store(c.port.ctrl);
}

void mode_select(ScsiCmd& c) {
  const uint32_t len = alloc16(c.cdb, 7);
  std::vector<uint8_t> d(std::max<uint32_t>(len, 256), 0);
  c.data_out(d.data(), std::min<size_t>(len, c.data_len()));
  if (len >= 18 && (d[16] & 0x3F) == 0x2C) {
    ownership_change(c, d, len);
    return;
  }
  if (len < 23 || d[16] != 0x71 || d[17] != 0x01) {
    c.check_condition(ILLEGAL_REQUEST, 0x26, 0x00);
    return;
  }
  VendorRecord& v = c.array.vendor;
  std::lock_guard<std::mutex> g(v.mu);
  switch (d[22]) {
    case 0xC1:
      v.host_known = true;
      v.host_len = len;
      v.host_fc_ports = version_above(c.array, 2, 3) ? (uint32_t(d[176]) << 8 | d[177]) / 128 : 0;
      v.host_name = text(d.data() + 43, 64);
      v.host_os = text(d.data() + 124, 48);
      break;
    case 0xC0: {
      VendorAlarm a;
      a.serial = get_be32(d.data() + 27);
      a.opcode = d[31];
      a.type = d[32];
      a.controller = d[106];
      a.host = text(d.data() + 41, 64);
      if (a.type == 2 || a.type == 3) {
        a.controller = len > 170 ? d[170] : 0;
        a.target = text(d.data() + 106, 16);
        a.initiator = text(d.data() + 138, 16);
      }
      v.receive(a);
      break;
    }
    case 0xC2:
      ++v.streams;
      v.stream_len = len;
      v.stream_ok = (uint32_t(d[18]) << 8 | d[19]) + 20 == len;
      break;
    default:
      c.check_condition(ILLEGAL_REQUEST, 0x26, 0x00);
      return;
  }
}

void mode_sense(ScsiCmd& c) {
  if (c.cdb[2] != 0x31 || c.cdb[3] != 0x01) {
    c.check_condition(ILLEGAL_REQUEST, 0x24, 0x00);
    return;
  }
  const uint32_t len = alloc16(c.cdb, 7);
  const uint32_t kb = len >= 10 * 1024 ? 10 : (len >= 8 * 1024 ? 8 : 3);
  std::vector<uint8_t> d = stream_pattern(kb);
  c.answer(d.data(), d.size(), len);
}

// The view answer: page length, total, count, then the items from the start index that fit.
template <typename Fill>
void view(ScsiCmd& c, uint32_t total, uint32_t item_size, Fill fill) {
  std::vector<uint8_t> d(kViewLen, 0);
  const uint32_t start = alloc16(c.cdb, 8);
  const uint32_t room = (kViewLen - kItemsAt) / item_size;
  const uint32_t count = start < total ? std::min(total - start, room) : 0;
  for (uint32_t k = 0; k < count; ++k) fill(d.data() + kItemsAt + k * item_size, start + k);
  put_be16(d.data() + 2, static_cast<uint16_t>(kItemsAt - 4 + count * item_size));
  put_be16(d.data() + 8, static_cast<uint16_t>(total));
  put_be16(d.data() + 10, static_cast<uint16_t>(count));
  c.answer(d.data(), kItemsAt + count * item_size, alloc16(c.cdb, 12));
}

uint32_t tpg_of(const Array& a, uint32_t i) {
  return a.ctrls.empty() ? 0 : a.ctrls[i % a.ctrls.size()]->d.tpg;
}

// Sub-codes 129 shard, 130 vnode and 131 unit view.
void view_report(ScsiCmd& c) {
  if (c.cdb_len < 16) {
    c.check_condition(ILLEGAL_REQUEST, 0x24, 0x00);
    return;
  }
  switch (c.cdb[14]) {
    case 129:
      view(c, kShards, 2, [&](uint8_t* p, uint32_t i) { put_be16(p, static_cast<uint16_t>(i % kVnodes)); });
      return;
    case 130:
      view(c, kVnodes, 6, [&](uint8_t* p, uint32_t i) {
        put_be16(p, static_cast<uint16_t>(i));
        put_be16(p + 2, static_cast<uint16_t>(tpg_of(c.array, i)));
        put_be16(p + 4, static_cast<uint16_t>(i % kCpus));
      });
      return;
    case 131:
      view(c, kUnits, 4, [&](uint8_t* p, uint32_t i) {
        put_be16(p, static_cast<uint16_t>(tpg_of(c.array, i)));
        put_be16(p + 2, static_cast<uint16_t>(i));
      });
      return;
    default:
      c.check_condition(ILLEGAL_REQUEST, 0x24, 0x00);
      return;
  }
}

const ScsiTable kScsiVendor{
    {INQUIRY, 0x80, vpd_serial},
    {INQUIRY, 0xC0, vpd_c0},
    {INQUIRY, 0xC4, vpd_c4},
    {INQUIRY, 0xC5, vpd_c5},
    {INQUIRY, 0xC8, vpd_c8},
    {INQUIRY, 0xC9, vpd_c9},
    {kHostInfoSwitch, kAnyPage, host_info_switch},
    {kModeSelect10, kAnyPage, mode_select},
    {kModeSense10, kAnyPage, mode_sense},
    {kViewReport, kAnyPage, view_report},
};

}  // namespace

// BUSY and "becoming ready" retried by time, a unit attention for a re-linked target retried by
// count.
const std::vector<ErrConsultDesc>& default_err_consult() {
  static const std::vector<ErrConsultDesc> rows = {
      {0x08, 0x00, 0x00, 0x00, 2, 60, 1, 0},
      {0x02, 0x02, 0x04, 0x01, 2, 60, 1, 0},
      {0x02, 0x06, 0x29, 0x00, 1, 3, 0, 1},
  };
  return rows;
}

}  // namespace sansim
