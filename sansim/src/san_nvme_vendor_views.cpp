// Vendor admin command 0xC2 of the simulated NVMe arrays, sub-commands 4, 5 and 6 (the shard,
// vnode and unit views, 4096 bytes, from the start index in dword 11) and 16 and 17 (the path
// and physical path tests, 32 bytes). The views come from a small model of the array: shards
// and vnodes spread over its controllers in turn.
#include <algorithm>

#include "san_cmd.h"

namespace sansim {
namespace {

using namespace kh;

constexpr uint32_t kViewLen = 4096;
constexpr uint32_t kItemsAt = 20;
constexpr uint32_t kShards = 64;
constexpr uint32_t kVnodes = 16;
constexpr uint32_t kUnits = 16;
constexpr uint32_t kCpus = 4;

uint32_t tpg_of(const Array& a, uint32_t i) {
  return a.ctrls.empty() ? 0 : a.ctrls[i % a.ctrls.size()]->d.tpg;
}

// The view answer: valid length, total, count, then the items from the start index that fit.
template <typename Fill>
void view(NvmeCmd& c, uint32_t total, uint32_t item_size, Fill fill) {
  uint8_t d[kViewLen] = {};
  const uint32_t start = c.cmd.cdw11 & 0xffff;
  const uint32_t room = (kViewLen - kItemsAt) / item_size;
  const uint32_t count = start < total ? std::min(total - start, room) : 0;
  for (uint32_t k = 0; k < count; ++k) fill(d + kItemsAt + k * item_size, start + k);
  put_le16(d, static_cast<uint16_t>(kItemsAt + count * item_size));
  put_le16(d + 8, static_cast<uint16_t>(total));
  put_le16(d + 10, static_cast<uint16_t>(count));
  c.answer(d, sizeof(d));
}

void shard_view(NvmeCmd& c) {
  view(c, kShards, 2, [&](uint8_t* p, uint32_t i) { put_le16(p, static_cast<uint16_t>(i % kVnodes)); });
}

void vnode_view(NvmeCmd& c) {
  view(c, kVnodes, 6, [&](uint8_t* p, uint32_t i) {
    put_le16(p, static_cast<uint16_t>(i));
    put_le16(p + 2, static_cast<uint16_t>(tpg_of(c.array, i)));
    put_le16(p + 4, static_cast<uint16_t>(i % kCpus));
  });
}

void unit_view(NvmeCmd& c) {
  view(c, kUnits, 4, [&](uint8_t* p, uint32_t i) {
    put_le16(p, static_cast<uint16_t>(tpg_of(c.array, i)));
    put_le16(p + 2, static_cast<uint16_t>(i));
  });
}

void path_test(NvmeCmd& c) {
  uint8_t d[32] = {};
  put_le16(d, sizeof(d));
  c.answer(d, sizeof(d));
}

const NvmeTable kNvmeVendorViews{
    {true, nvme_admin_vendor_read, 4, shard_view},
    {true, nvme_admin_vendor_read, 5, vnode_view},
    {true, nvme_admin_vendor_read, 6, unit_view},
    {true, nvme_admin_vendor_read, 16, path_test},
    {true, nvme_admin_vendor_read, 17, path_test},
};

}  // namespace
}  // namespace sansim
