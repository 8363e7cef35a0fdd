// Vendor admin command 0xC2 of the simulated NVMe arrays, sub-commands 0 (the namespace answer,
// 504 bytes) and 1 (the path answer, 656 bytes), from the array model. Multi-byte numbers are
// little-endian; target port group ids are digit coded ('1' is TPG 0).
#include <cstring>

#include "san_cmd.h"

namespace sansim {
namespace {

using namespace kh;

uint8_t digit(uint32_t tpg) { return static_cast<uint8_t>('1' + tpg); }

// The partner controller of the owner (TPG id XOR 1), the LUN's mirror; null when there is none.
const Controller* mirror_of(const Array& array, const Controller* owner) {
  for (const auto& c : array.ctrls) {
    if (c->d.tpg == (owner->d.tpg ^ 1u)) return c.get();
  }
  return nullptr;
}

void inquire_namespace(NvmeCmd& c) {
  uint8_t d[504] = {};
  const LunDesc& l = c.lun.d;
  put_le16(d, sizeof(d));
  c.lun.reported_wwn(c.link, d + 4);
  put_le32(d + 20, l.id);
  put_le64(d + 24, c.blocks());
  put_le32(d + 32, l.block_size);
  d[40] = l.special;
  d[41] = static_cast<uint8_t>((l.special_attr & ~0x02u) | (l.trespass ? 0x02u : 0u));
  // Read once: ownership may move while the answer is built.
  const Controller* work = c.lun.work;
  const Controller* owner = c.lun.owner;
  d[60] = digit(work->d.tpg);
  put_text(d + 64, 8, work->d.reported_name(), 0);
  d[72] = digit(owner->d.tpg);
  put_text(d + 76, 8, owner->d.reported_name(), 0);
  if (const Controller* m = mirror_of(*c.lun.array, owner)) {
    d[84] = digit(m->d.tpg);
    put_text(d + 88, 8, m->d.reported_name(), 0);
  }
  const std::string& name = l.name;
  put_text(d + 96, 127, name.substr(0, 127), 0);
  if (name.size() > 127) {
    put_le16(d + 238, 1);
    put_text(d + 240, 255, name.substr(0, 255), 0);
  }
  put_le32(d + 224, l.hash_factor);
  put_le16(d + 228, l.domain);
  d[230] = l.granularity;
  d[231] = l.skip_step;
  d[496] = l.slice_size_shift;
  d[497] = l.slice_id_shift;
  c.answer(d, sizeof(d));
}

void inquire_path(NvmeCmd& c) {
  uint8_t d[656] = {};
  const Array& a = c.array;
  const TargetPort& tp = c.port;
  const Controller& ctrl = *tp.ctrl;
  put_le16(d, 648);
  const std::string module = a.d.vendor + "-" + a.d.product + " ";
  put_text(d + 4, 40, module, 0);
  put_text(d + 44, 20, a.d.serial, 0);
  put_text(d + 64, 16, a.d.wwn, 0);
  put_le16(d + 80, a.d.capability);
  d[120] = tp.d.shared_card ? 1 : 0;
  d[124] = tp.d.type;
  d[125] = static_cast<uint8_t>(c.link.potential_fault.load());
  const int tw = c.link.tw_priority.load();
  d[126] = tw >= 0 ? static_cast<uint8_t>(tw) : tw_priority_of(a, tp);
  d[127] = 0;
  const int plane = c.link.power_plane.load();
  d[128] = plane >= 0 ? static_cast<uint8_t>(plane) : a.d.power_plane;
  d[140] = d[144] = a.d.version_major;
  d[142] = d[146] = a.d.version_minor;
  d[148] = digit(ctrl.d.tpg);
  put_text(d + 152, 8, ctrl.d.reported_name(), 0);
  d[160] = 0;  // frame id
  d[161] = 2;  // frame type
  put_text(d + 164, 32, "frame 0", 0);
  d[196] = static_cast<uint8_t>(ctrl.d.tpg);
  d[197] = 1;  // board type
  put_text(d + 200, 16, "CTRL " + ctrl.d.name, 0);
  d[216] = static_cast<uint8_t>(tp.d.id);
  put_text(d + 220, 16, tp.d.name, 0);
  put_text(d + 236, 128, a.d.name + "/" + ctrl.d.name + "/" + tp.d.name, 0);
  const size_t wwn_len = tp.d.type == 1 ? 16 : 80;
  put_text(d + 364, wwn_len, tp.d.wwn, 0);
  put_text(d + 444, wwn_len, c.link.hp->d.wwn, 0);
  put_le64(d + 528, ctrl.start_duration_s());  // TPG start duration
  put_le64(d + 536, c.link.io_count.load());     // I/O delay count
  put_le64(d + 544, c.link.io_delay_units());    // I/O delay
  put_text(d + 552, 80, a.d.name, 0);
  put_le32(d + 636, a.d.view_alg_version);
  put_le64(d + 640, a.d.view_version);
  c.answer(d, sizeof(d));
}

const NvmeTable kNvmeVendor{
    {true, nvme_admin_vendor_read, 0, inquire_namespace},
    {true, nvme_admin_vendor_read, 1, inquire_path},
};

}  // namespace
}  // namespace sansim
