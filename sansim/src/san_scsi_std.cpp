// Standard SCSI commands of the simulated arrays: TEST UNIT READY, INQUIRY (standard data and
// the VPD pages 0x00 and 0x83), READ CAPACITY (10) and (16), READ/WRITE (10) and (16),
// SYNCHRONIZE CACHE, UNMAP and REPORT LUNS.
#include <cstring>
#include <vector>

#include "san_cmd.h"

namespace sansim {
namespace {

using namespace kh;

// Sense key of a write the array has no space for.
constexpr uint8_t kDataProtect = 0x7;

uint16_t alloc16(const uint8_t* cdb, int at) { return uint16_t(cdb[at] << 8 | cdb[at + 1]); }

void test_unit_ready(ScsiCmd&) {}

void inquiry_standard(ScsiCmd& c) {
  uint8_t d[96] = {};
  d[0] = 0x00;  // direct-access block device, connected
  d[2] = 0x06;  // SPC-4
  d[3] = 0x02;  // response data format
  d[4] = sizeof(d) - 5;
  d[5] = 0x10;  // implicit asymmetric access (target port groups)
  d[7] = 0x02;  // command queuing
  put_text(d + 8, 8, c.array.d.vendor, ' ');
  put_text(d + 16, 16, c.array.d.product, ' ');
  put_text(d + 32, 4, c.array.d.revision, ' ');
  c.answer(d, sizeof(d), alloc16(c.cdb, 3));
}

void vpd_supported(ScsiCmd& c) {
  uint8_t d[4 + 64] = {};
  const size_t n = scsi_vpd_pages(d + 4, 64);
  d[1] = 0x00;
  d[3] = static_cast<uint8_t>(n);
  c.answer(d, 4 + n, alloc16(c.cdb, 3));
}

// Device identification: the LUN's NAA name (the same through every path), then the relative
// target port and the target port group of the path it was asked through.
void vpd_device_id(ScsiCmd& c) {
  uint8_t d[4 + 20 + 8 + 8] = {};
  d[1] = 0x83;
  uint8_t* p = d + 4;
  p[0] = 0x01;  // binary
  p[1] = 0x03;  // logical unit, NAA
  p[3] = 16;
  c.lun.reported_wwn(c.link, p + 4);
  p += 20;
  p[0] = 0x01;
  p[1] = 0x14;  // target port, relative target port
  p[3] = 4;
  put_be16(p + 6, static_cast<uint16_t>(c.port.d.id + 1));
  p += 8;
  p[0] = 0x01;
  p[1] = 0x15;  // target port group
  p[3] = 4;
  put_be16(p + 6, static_cast<uint16_t>(c.port.ctrl->d.tpg));
  put_be16(d + 2, sizeof(d) - 4);
  c.answer(d, sizeof(d), alloc16(c.cdb, 3));
}

void read_capacity10(ScsiCmd& c) {
  uint8_t d[8];
  const uint64_t last = c.blocks() - 1;
  put_be32(d, last > 0xffffffffull ? 0xffffffffu : static_cast<uint32_t>(last));
  put_be32(d + 4, c.lun.d.block_size);
  c.answer(d, sizeof(d), sizeof(d));
}

void read_capacity16(ScsiCmd& c) {
  uint8_t d[32] = {};
  put_be64(d, c.blocks() - 1);
  put_be32(d + 8, c.lun.d.block_size);
  d[14] = 0x80;  // logical block provisioning (UNMAP) enabled
  c.answer(d, sizeof(d), get_be32(c.cdb + 10));
}

void read_write(ScsiCmd& c) {
  const bool sixteen = c.cdb[0] == READ_16 || c.cdb[0] == WRITE_16;
  const bool write = c.cdb[0] == WRITE_10 || c.cdb[0] == WRITE_16;
  const uint64_t lba = sixteen ? get_be64(c.cdb + 2) : get_be32(c.cdb + 2);
  const uint32_t n = sixteen ? get_be32(c.cdb + 10) : alloc16(c.cdb, 7);
  if (lba + n > c.blocks() || lba + n < lba) {
    c.check_condition(ILLEGAL_REQUEST, 0x21, 0x00);  // LBA out of range
    return;
  }
  const uint64_t len = uint64_t(n) * c.lun.d.block_size;
  const uint64_t moved = len < c.data_len() ? len : c.data_len();
  if (!c.store_io(lba * c.lun.d.block_size, moved, write)) {
    c.check_condition(kDataProtect, 0x27, 0x07);  // space allocation failed write protect
    return;
  }
  c.resid = c.data_len() > moved ? static_cast<uint32_t>(c.data_len() - moved) : 0;
}

void sync_cache(ScsiCmd&) {}

void unmap(ScsiCmd& c) {
  std::vector<uint8_t> d(c.data_len());
  const size_t n = c.data_out(d.data(), d.size());
  for (size_t off = 8; off + 16 <= n; off += 16) {
    const uint64_t lba = get_be64(&d[off]);
    const uint32_t cnt = get_be32(&d[off + 8]);
    if (lba + cnt > c.blocks()) {
      c.check_condition(ILLEGAL_REQUEST, 0x21, 0x00);
      return;
    }
    c.lun.store->zero(lba * c.lun.d.block_size, uint64_t(cnt) * c.lun.d.block_size);
  }
}

void report_luns(ScsiCmd& c) {
  std::vector<uint8_t> d(8 + 8 * c.array.luns.size(), 0);
  size_t at = 8;
  for (auto& l : c.array.luns) {
    if (l->masked_for(c.link.hp) || l->unmapped || !l->exposed_on(*c.link.tp)) continue;
    const uint32_t id = l->d.id;
    if (id < 256) {
      d[at + 1] = static_cast<uint8_t>(id);
    } else {
      d[at] = static_cast<uint8_t>(0x40 | (id >> 8));  // flat space addressing
      d[at + 1] = static_cast<uint8_t>(id);
    }
    at += 8;
  }
  d.resize(at);
  put_be32(d.data(), static_cast<uint32_t>(d.size() - 8));
  c.answer(d.data(), d.size(), get_be32(c.cdb + 6));
}

const ScsiTable kStandardScsi{
    {TEST_UNIT_READY, kAnyPage, test_unit_ready},
    {INQUIRY, kStdInquiry, inquiry_standard},
    {INQUIRY, 0x00, vpd_supported},
    {INQUIRY, 0x83, vpd_device_id},
    {READ_CAPACITY, kAnyPage, read_capacity10},
    {SERVICE_ACTION_IN_16, SAI_READ_CAPACITY_16, read_capacity16},
    {READ_10, kAnyPage, read_write},
    {WRITE_10, kAnyPage, read_write},
    {READ_16, kAnyPage, read_write},
    {WRITE_16, kAnyPage, read_write},
    {SYNCHRONIZE_CACHE, kAnyPage, sync_cache},
    {SYNCHRONIZE_CACHE_16, kAnyPage, sync_cache},
    {UNMAP, kAnyPage, unmap},
    {REPORT_LUNS, kAnyPage, report_luns},
};

}  // namespace
}  // namespace sansim
