// Helpers of the SAN tests: small SANs, opening devices, and SCSI / NVMe pass-through requests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blk_env.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "sansim/san.h"

namespace santest {

using nlohmann::json;

// One array of the given protocol, one LUN of 64 MiB, controllers A/B, one target port on each,
// two host ports linked to both target ports: four paths to LUN 1.
inline json small_san(const std::string& protocol) {
  // The protocol is spliced between two raw literals without escaping, so it has to be text that
  // needs no JSON quoting. The LUN is owned by controller B but worked by A, which keeps the two
  // roles distinguishable.
  return json::parse(R"({
    "dev_loss_tmo": 60,
    "host_ports": [{"name": "h0", "wwn": "1000000000000001"},
                   {"name": "h1", "wwn": "1000000000000002"}],
    "arrays": [{
      "name": "arr", "vendor": "VARNEX", "product": "VX5600", "serial": "2102354VXS10N7000009",
      "wwn": "2100b0a1c2d30009", "version": "2.17", "protocol": ")" + protocol + R"(",
      "controllers": [{"name": "A", "tpg": 0}, {"name": "B", "tpg": 1}],
      "target_ports": [{"name": "ta", "wwn": "2000b0a1c2d30a00", "controller": "A", "id": 0},
                       {"name": "tb", "wwn": "2000b0a1c2d30b00", "controller": "B", "id": 1}],
      "luns": [{"id": 1, "capacity": "64M", "owner": "B", "work": "A",
                "wwn": "6a0102030405060708090a0b0c0d0e0f"}]
    }],
    "links": "all"
  })");
}

// Searches only the array named "arr", the one small_san builds. A failed lookup gives an empty
// name, not a test failure.
inline std::string device_of(const std::string& link, uint32_t lun = 1) {
  sansim::DeviceInfo i;
  if (sansim::san_find_device(link, "arr", lun, &i) != 0) return "";
  return i.name;
}

// An opened path device, closed at scope end.
class Open {
 public:
  // The mode is kept because blkdev_put gets the same one at scope end. A failed open is recorded
  // without stopping the test; bdev_ is then null and q() must not be called.
  explicit Open(const std::string& name, uint32_t mode = kh::FMODE_READ | kh::FMODE_WRITE)
      : mode_(mode) {
    int err = 0;
    bdev_ = kh::blkdev_get_by_dev(kh::name_to_dev_t(name.c_str()), mode, nullptr, &err);
    EXPECT_NE(bdev_, nullptr) << name << " " << err;
  }
  ~Open() {
    if (bdev_) kh::blkdev_put(bdev_, mode_);
  }
  kh::BlockDevice* get() const { return bdev_; }
  kh::RequestQueue* q() const { return bdev_->bd_queue; }

 private:
  kh::BlockDevice* bdev_ = nullptr;
  uint32_t mode_;
};

// Shared by both protocols: scsi() fills scsi_result, sense and resid, nvme() fills nvme_status,
// and the other protocol's fields keep their zero or empty defaults.
struct Result {
  kh::blk_status_t status = 0;
  uint32_t scsi_result = 0;
  std::vector<uint8_t> sense;
  uint32_t resid = 0;
  uint32_t nvme_status = 0;
  std::vector<uint8_t> data;
};

inline Result scsi(const Open& dev, std::vector<uint8_t> cdb, size_t len, bool write = false,
                   uint32_t timeout_ticks = 0) {
  Result r;
  int err = 0;
  kh::Request* rq = kh::blk_get_request(dev.q(), write ? kh::REQ_OP_SCSI_OUT : kh::REQ_OP_SCSI_IN,
                                        0, &err);
  EXPECT_NE(rq, nullptr);
  std::memcpy(rq->scsi.cmd, cdb.data(), cdb.size());
  rq->scsi.cmd_len = static_cast<uint16_t>(cdb.size());
  rq->timeout = timeout_ticks;
  r.data.assign(len, 0);
  // The request gets the address of r.data's storage, so the vector must not be resized before
  // blk_execute_rq returns. A write sends len zero bytes; with len 0 no buffer is mapped.
  if (len) kh::blk_rq_map_kern(dev.q(), rq, r.data.data(), static_cast<unsigned>(len), kh::GFP_KERNEL);
  r.status = kh::blk_execute_rq(dev.q(), dev.get()->bd_disk, rq, false);
  r.scsi_result = rq->scsi.result;
  // The sense bytes live in the request, so they are copied out before blk_put_request gives it
  // back.
  r.sense.assign(rq->scsi.sense, rq->scsi.sense + rq->scsi.sense_len);
  r.resid = rq->scsi.resid_len;
  kh::blk_put_request(rq);
  return r;
}

inline Result nvme(const Open& dev, const kh::NvmeCommand& cmd, size_t len, bool admin,
                   uint32_t timeout_ticks = 0) {
  Result r;
  int err = 0;
  // The opcode alone decides the data direction, so callers pass no write flag as they do for
  // scsi().
  const bool write = kh::nvme_is_write(cmd.opcode);
  kh::Request* rq = kh::blk_mq_alloc_request(
      dev.q(), write ? unsigned(kh::REQ_OP_DRV_OUT) : unsigned(kh::REQ_OP_DRV_IN), 0, &err);
  EXPECT_NE(rq, nullptr);
  rq->nvme.cmd_buf = cmd;
  if (admin) rq->rq_flags |= kh::RQF_ADMIN;
  rq->timeout = timeout_ticks;
  r.data.assign(len, 0);
  if (len) kh::blk_rq_map_kern(dev.q(), rq, r.data.data(), static_cast<unsigned>(len), kh::GFP_KERNEL);
  r.status = kh::blk_execute_rq(dev.q(), dev.get()->bd_disk, rq, false);
  r.nvme_status = rq->nvme.status;
  kh::blk_mq_free_request(rq);
  return r;
}

// Packs sub into bits 0-7 of cdw10 and len into bits 16-31: sub 2 with len 512 gives 0x02000002.
// Bits 8-15 and the fields not set here stay zero.
inline kh::NvmeCommand vendor_read(uint8_t sub, uint16_t len, uint32_t nsid = 1) {
  kh::NvmeCommand c{};
  c.opcode = kh::nvme_admin_vendor_read;
  c.nsid = nsid;
  c.cdw10 = uint32_t(sub) | (uint32_t(len) << 16);
  return c;
}

}  // namespace santest
