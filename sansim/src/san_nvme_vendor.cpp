// Vendor admin command 0xC2 of the simulated NVMe arrays: sub-command 0 (the namespace answer,
// 504 bytes) and sub-command 1 (the path answer, 656 bytes). Multi-byte numbers are
// little-endian; target port group ids are digit coded ('1' is TPG 0).
#include <cstring>

#include "san_cmd.h"

namespace sansim {
namespace {

using namespace kh;

uint8_t digit(uint32_t tpg) { return static_cast<uint8_t>('1' + tpg); }

void inquire_namespace(NvmeCmd& c) {
  uint8_t d[504] = {};
  put_le16(d, sizeof(d));
  std::memcpy(d + 4, c.lun.d.wwn, 16);
  put_le32(d + 20, c.lun.d.id);
  put_le64(d + 24, c.blocks());
  put_le32(d + 32, c.lun.d.block_size);
  d[40] = 0;                    // not a special LUN
  d[41] = c.lun.d.special_attr;
  const Controller* work = c.lun.work.load();
  const Controller* owner = c.lun.owner.load();
  d[60] = digit(work->d.tpg);
  put_text(d + 64, 8, work->d.name, 0);
  d[72] = digit(owner->d.tpg);
  put_text(d + 76, 8, owner->d.name, 0);
  d[84] = 0;  // no mirror TPG
  const std::string& name = c.lun.d.name;
  put_text(d + 96, 127, name.substr(0, 127), 0);
  if (name.size() > 127) {
    put_le16(d + 238, 1);
    put_text(d + 240, 255, name.substr(0, 255), 0);
  }
  d[496] = 26;  // slice size shift
  d[497] = 8;   // slice id shift
  c.answer(d, sizeof(d));
}

void inquire_path(NvmeCmd& c) {
  uint8_t d[656] = {};
  const Array& a = c.array;
  const TargetPort& tp = c.port;
  put_le16(d, 648);
  const std::string module = a.d.vendor + "-" + a.d.product + " ";
  put_text(d + 4, 40, module, 0);
  put_text(d + 44, 20, a.d.serial, 0);
  put_text(d + 64, 16, a.d.wwn, 0);
  put_le16(d + 80, a.d.capability);
  d[124] = tp.d.type;
  d[140] = d[144] = a.d.version_major;
  d[142] = d[146] = a.d.version_minor;
  d[148] = digit(tp.ctrl->d.tpg);
  put_text(d + 152, 8, tp.ctrl->d.name, 0);
  d[196] = static_cast<uint8_t>(tp.ctrl->d.tpg);
  put_text(d + 200, 16, "CTRL " + tp.ctrl->d.name, 0);
  d[216] = static_cast<uint8_t>(tp.d.id);
  put_text(d + 220, 16, tp.d.name, 0);
  put_text(d + 236, 128, a.d.name + "/" + tp.ctrl->d.name + "/" + tp.d.name, 0);
  const size_t wwn_len = tp.d.type == 1 ? 16 : 80;
  put_text(d + 364, wwn_len, tp.d.wwn, 0);
  put_text(d + 444, wwn_len, c.link.hp->d.wwn, 0);
  put_text(d + 552, 80, a.d.name, 0);
  c.answer(d, sizeof(d));
}

const NvmeTable kNvmeVendor{
    {true, nvme_admin_vendor_read, 0, inquire_namespace},
    {true, nvme_admin_vendor_read, 1, inquire_path},
};

}  // namespace
}  // namespace sansim
