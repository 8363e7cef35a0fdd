// SCSI helpers of the block layer: sense building, finding the SCSI device of a device or a
// queue, and SG_IO carried out as a SCSI pass-through request.
#include <cerrno>
#include <cstring>
#include <memory>

#include "blk_internal.h"
#include "khost/clock.h"
#include "khost/context.h"
#include "khost/uaccess.h"

namespace kh {

// Returns the number of bytes written, at most 18. A shorter buffer gets a cut-off prefix: with
// size 8, asc and ascq at offsets 12 and 13 are lost.
size_t scsi_build_sense(uint8_t* buf, size_t size, uint8_t key, uint8_t asc, uint8_t ascq) {
  uint8_t s[18] = {};
  s[0] = 0x70;  // current error, fixed format
  s[2] = key & 0x0f;
  // Counts the bytes after this one: 18 - 8 = 10.
  s[7] = 10;    // additional length
  s[12] = asc;
  s[13] = ascq;
  const size_t n = size < sizeof(s) ? size : sizeof(s);
  std::memcpy(buf, s, n);
  return n;
}

// The bus name is the only check that dev is embedded in a ScsiDevice; the subtraction relies on
// it.
ScsiDevice* to_scsi_device(Device* dev) {
  if (!dev || !dev->bus_name || std::strcmp(dev->bus_name, "scsi") != 0) return nullptr;
  return reinterpret_cast<ScsiDevice*>(reinterpret_cast<char*>(dev) - offsetof(ScsiDevice, dev));
}

ScsiDevice* scsi_device_from_queue(RequestQueue* q) { return q ? q->scsi_device : nullptr; }

// Returns 0 even when the device reports an error, which goes to the caller in the header's status
// fields; a negative value means that setup or a user copy failed.
int blk_sg_io(RequestQueue* q, Gendisk* disk, uint32_t /*mode*/, unsigned long arg) {
  might_sleep("blk_sg_io");
  SgIoHdr h{};
  if (copy_from_user(&h, arg, sizeof(h)) != 0) return -EFAULT;
  if (h.interface_id != 'S') return -ENOSYS;
  if (h.cmd_len == 0 || h.cmd_len > BLK_MAX_CDB) return -EINVAL;
  if (h.iovec_count != 0) return -EOPNOTSUPP;
  if (uint64_t(h.dxfer_len) > uint64_t(q->limits.max_hw_sectors) << 9) return -EIO;
  const bool to_dev = h.dxfer_direction == SG_DXFER_TO_DEV;
  const bool has_data = h.dxfer_len != 0 && h.dxfer_direction != SG_DXFER_NONE;

  // The mapped bio points straight at this buffer, so it has to outlive the request. It starts
  // zeroed, so bytes a read leaves unfilled reach the user as zeros.
  std::unique_ptr<uint8_t[]> data;
  if (has_data) {
    data = std::make_unique<uint8_t[]>(h.dxfer_len);
    if ((to_dev || h.dxfer_direction == SG_DXFER_TO_FROM_DEV) &&
        copy_from_user(data.get(), h.dxferp, h.dxfer_len) != 0)
      return -EFAULT;
  }
  int err = 0;
  Request* rq = blk_get_request(q, to_dev ? REQ_OP_SCSI_OUT : REQ_OP_SCSI_IN, 0, &err);
  if (!rq) return err;
  if (copy_from_user(rq->scsi.cmd, h.cmdp, h.cmd_len) != 0) {
    blk_put_request(rq);
    return -EFAULT;
  }
  rq->scsi.cmd_len = h.cmd_len;
  rq->timeout = static_cast<uint32_t>(h.timeout ? ms_to_ticks(h.timeout) : 60 * kHz);
  // A timeout of 0 would make blk_mq_start_request substitute the queue's default.
  if (rq->timeout == 0) rq->timeout = 1;
  if (has_data && (err = blk_rq_map_kern(q, rq, data.get(), h.dxfer_len, GFP_KERNEL)) != 0) {
    blk_put_request(rq);
    return err;
  }
  const uint64_t start = uptime_ns();
  // end_sync_rq doesn't free the request, so result, sense and residue stay readable until
  // blk_put_request.
  blk_execute_rq(q, disk, rq, false);
  const uint32_t result = rq->scsi.result;
  h.status = status_byte(result);
  // Drops the low bit: check condition, 0x02, becomes 0x01.
  h.masked_status = static_cast<uint8_t>(status_byte(result) >> 1);
  h.msg_status = static_cast<uint8_t>((result >> 8) & 0xff);
  h.host_status = host_byte(result);
  h.driver_status = driver_byte(result);
  h.info = (h.masked_status || h.host_status || h.driver_status) ? 1 : 0;
  h.resid = static_cast<int32_t>(rq->scsi.resid_len);
  h.duration = static_cast<uint32_t>((uptime_ns() - start) / 1000000);
  h.sb_len_wr = 0;
  int rc = 0;
  if (rq->scsi.sense_len && h.sbp && h.mx_sb_len) {
    const uint32_t n = rq->scsi.sense_len < h.mx_sb_len ? rq->scsi.sense_len : h.mx_sb_len;
    if (copy_to_user(h.sbp, rq->scsi.sense, n) != 0) rc = -EFAULT;
    h.sb_len_wr = static_cast<uint8_t>(n);
  }
  if (rc == 0 && has_data && !to_dev) {
    uint32_t n = h.dxfer_len;
    // Copies only what was transferred: 512 bytes with a residue of 100 gives 412. The comparison
    // keeps the unsigned subtraction from wrapping.
    if (rq->scsi.resid_len < n) n -= rq->scsi.resid_len; else n = 0;
    if (n && copy_to_user(h.dxferp, data.get(), n) != 0) rc = -EFAULT;
  }
  blk_put_request(rq);
  // Copied last, so after a failed sense or data copy the user's header is unchanged.
  if (rc == 0 && copy_to_user(arg, &h, sizeof(h)) != 0) rc = -EFAULT;
  return rc;
}

}  // namespace kh
