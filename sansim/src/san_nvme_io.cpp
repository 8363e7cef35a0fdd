// NVMe I/O commands of the simulated controllers (flush, read, write, write zeroes, dataset
// management and its vendor form 0xC5) and the Identify admin command (namespace and controller
// data).
#include <cstring>
#include <vector>

#include "san_cmd.h"

namespace sansim {
namespace {

using namespace kh;

bool range(NvmeCmd& c, uint64_t* off, uint64_t* len) {
  const uint64_t slba = (uint64_t(c.cmd.cdw11) << 32) | c.cmd.cdw10;
  const uint64_t nlb = (c.cmd.cdw12 & 0xffff) + 1ull;
  if (slba + nlb > c.blocks()) {
    c.status = NVME_SC_LBA_RANGE | NVME_SC_DNR;
    return false;
  }
  *off = slba * c.lun.d.block_size;
  *len = nlb * c.lun.d.block_size;
  return true;
}

void flush(NvmeCmd&) {}

void read_write(NvmeCmd& c) {
  uint64_t off, len;
  if (!range(c, &off, &len)) return;
  if (len > c.data_len()) len = c.data_len();
  if (!c.store_io(off, len, c.cmd.opcode == nvme_cmd_write))
    c.status = NVME_SC_CAP_EXCEEDED;
}

void write_zeroes(NvmeCmd& c) {
  uint64_t off, len;
  if (range(c, &off, &len)) c.lun.store->zero(off, len);
}

// Dataset management: ranges of 16 bytes (attributes, length in blocks, starting LBA); the
// deallocate attribute (dword 11 bit 2) zeroes them.
void dataset_management(NvmeCmd& c) {
  const uint32_t nr = (c.cmd.cdw10 & 0xff) + 1;
  std::vector<uint8_t> d(size_t(nr) * 16);
  const size_t got = c.data_out(d.data(), d.size());
  if (!(c.cmd.cdw11 & 4)) return;
  for (size_t i = 0; i + 16 <= got; i += 16) {
    uint32_t nlb;
    uint64_t slba;
    std::memcpy(&nlb, &d[i + 4], 4);
    std::memcpy(&slba, &d[i + 8], 8);
    if (slba + nlb > c.blocks()) {
      c.status = NVME_SC_LBA_RANGE | NVME_SC_DNR;
      return;
    }
    c.lun.store->zero(slba * c.lun.d.block_size, uint64_t(nlb) * c.lun.d.block_size);
  }
}

void identify(NvmeCmd& c) {
  uint8_t d[4096] = {};
  switch (c.cmd.cdw10 & 0xff) {
    case 0: {  // namespace
      const uint64_t n = c.blocks();
      put_le64(d, n);
      put_le64(d + 8, n);
      put_le64(d + 16, n);
      d[25] = 0;  // one LBA format
      d[26] = 0;  // format 0 in use
      d[130] = static_cast<uint8_t>(c.lun.d.block_size == 4096 ? 12 : 9);
      std::memcpy(d + 104, c.lun.d.wwn, 16);  // NGUID
      break;
    }
    case 1: {  // controller
      put_text(d + 4, 20, c.array.d.serial, ' ');
      put_text(d + 24, 40, nvme_model(c.array.d), ' ');
      put_text(d + 64, 8, c.array.d.revision, ' ');
      put_le32(d + 516, static_cast<uint32_t>(c.array.luns.size()));
      break;
    }
    default:
      c.status = NVME_SC_INVALID_FIELD | NVME_SC_DNR;
      return;
  }
  c.answer(d, sizeof(d));
}

const NvmeTable kNvmeIo{
    {false, nvme_cmd_flush, kAnyPage, flush},
    {false, nvme_cmd_write, kAnyPage, read_write},
    {false, nvme_cmd_read, kAnyPage, read_write},
    {false, nvme_cmd_write_zeroes, kAnyPage, write_zeroes},
    {false, nvme_cmd_dsm, kAnyPage, dataset_management},
    // The arrays' vendor form of a discard carries the same ranges.
    {false, nvme_cmd_vendor_dsm, kAnyPage, dataset_management},
    {true, nvme_admin_identify, kAnyPage, identify},
};

}  // namespace
}  // namespace sansim
