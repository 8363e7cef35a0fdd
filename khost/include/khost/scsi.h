// SCSI as the block layer and its drivers see it: the result word of a pass-through request
// (status, host and driver bytes), sense data, SCSI devices (the parent of an sd disk) and the
// SG_IO record that block ioctls carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "khost/blk.h"

namespace kh {

constexpr size_t SCSI_SENSE_BUFFERSIZE = 96;
constexpr size_t BLK_MAX_CDB = 16;

// Status byte.
enum : uint8_t {
  SAM_STAT_GOOD = 0x00,
  SAM_STAT_CHECK_CONDITION = 0x02,
  SAM_STAT_BUSY = 0x08,
  SAM_STAT_RESERVATION_CONFLICT = 0x18,
  SAM_STAT_TASK_SET_FULL = 0x28,
};
// Host byte (bits 16-23 of the result).
enum : uint8_t {
  DID_OK = 0x00,
  DID_NO_CONNECT = 0x01,
  DID_BUS_BUSY = 0x02,
  DID_TIME_OUT = 0x03,
  DID_BAD_TARGET = 0x04,
  DID_ABORT = 0x05,
  DID_ERROR = 0x07,
  DID_RESET = 0x08,
  DID_TRANSPORT_DISRUPTED = 0x0E,
  DID_TRANSPORT_FAILFAST = 0x0F,
  DID_TARGET_FAILURE = 0x10,
  DID_NEXUS_FAILURE = 0x11,
};
// Driver byte (bits 24-31).
enum : uint8_t {
  DRIVER_OK = 0x00,
  DRIVER_ERROR = 0x04,
  DRIVER_TIMEOUT = 0x06,
  DRIVER_SENSE = 0x08,
};
inline uint8_t status_byte(uint32_t result) { return result & 0xff; }
inline uint8_t host_byte(uint32_t result) { return (result >> 16) & 0xff; }
inline uint8_t driver_byte(uint32_t result) { return (result >> 24) & 0xff; }
inline uint32_t scsi_result(uint8_t driver, uint8_t host, uint8_t status) {
  return (uint32_t(driver) << 24) | (uint32_t(host) << 16) | status;
}

// Sense keys.
enum : uint8_t {
  NO_SENSE = 0x0,
  NOT_READY = 0x2,
  MEDIUM_ERROR = 0x3,
  HARDWARE_ERROR = 0x4,
  ILLEGAL_REQUEST = 0x5,
  UNIT_ATTENTION = 0x6,
  ABORTED_COMMAND = 0xB,
};
// Writes fixed-format sense (response code 0x70, 18 bytes) and returns its length.
size_t scsi_build_sense(uint8_t* buf, size_t size, uint8_t key, uint8_t asc, uint8_t ascq);

// Opcodes the simulated targets answer (others are added by their command tables).
enum : uint8_t {
  TEST_UNIT_READY = 0x00,
  INQUIRY = 0x12,
  READ_CAPACITY = 0x25,
  READ_10 = 0x28,
  WRITE_10 = 0x2A,
  SYNCHRONIZE_CACHE = 0x35,
  UNMAP = 0x42,
  READ_16 = 0x88,
  WRITE_16 = 0x8A,
  SYNCHRONIZE_CACHE_16 = 0x91,
  WRITE_SAME_16 = 0x93,
  SERVICE_ACTION_IN_16 = 0x9E,
  SAI_READ_CAPACITY_16 = 0x10,
  REPORT_LUNS = 0xA0,
};

// A SCSI device (host:channel:target:lun), the parent device of an sd disk. Its dev.bus_name is
// "scsi"; vendor, model and rev are what INQUIRY returned.
enum class ScsiDevState : uint8_t { kRunning, kOffline, kTransportOffline, kBlocked, kDel };
struct ScsiDevice {
  Device dev;
  uint32_t host_no;
  uint32_t channel;
  uint32_t id;
  uint64_t lun;
  char vendor[9];
  char model[17];
  char rev[5];
  std::atomic<ScsiDevState> state;
};
// The SCSI device behind a Device (its bus is "scsi"), or nullptr.
ScsiDevice* to_scsi_device(Device* dev);
// The SCSI device whose queue q is, or nullptr.
ScsiDevice* scsi_device_from_queue(RequestQueue* q);

// SG_IO (interface 'S') record, as the ioctl carries it on 64-bit hosts.
struct SgIoHdr {
  int32_t interface_id;
  int32_t dxfer_direction;  // SG_DXFER_*
  uint8_t cmd_len;
  uint8_t mx_sb_len;
  uint16_t iovec_count;
  uint32_t dxfer_len;
  uint64_t dxferp;
  uint64_t cmdp;
  uint64_t sbp;
  uint32_t timeout;  // milliseconds
  uint32_t flags;
  int32_t pack_id;
  uint32_t pad0;
  uint64_t usr_ptr;
  uint8_t status;
  uint8_t masked_status;
  uint8_t msg_status;
  uint8_t sb_len_wr;
  uint16_t host_status;
  uint16_t driver_status;
  int32_t resid;
  uint32_t duration;
  uint32_t info;
};
static_assert(std::is_standard_layout_v<SgIoHdr> && sizeof(SgIoHdr) == 88);
static_assert(offsetof(SgIoHdr, dxferp) == 16 && offsetof(SgIoHdr, status) == 64 &&
              offsetof(SgIoHdr, resid) == 72);

constexpr unsigned int SG_IO = 0x2285;
enum : int32_t {
  SG_DXFER_NONE = -1,
  SG_DXFER_TO_DEV = -2,
  SG_DXFER_FROM_DEV = -3,
  SG_DXFER_TO_FROM_DEV = -4,
};

// Runs an SG_IO request (arg: the caller's address of an SgIoHdr) on q as a SCSI pass-through
// request, copying the CDB, data and sense between the caller's memory and the request. For
// the ioctl routine of a SCSI disk. Returns 0 (the outcome is in the record) or -errno.
int blk_sg_io(RequestQueue* q, Gendisk* disk, uint32_t mode, unsigned long arg);

}  // namespace kh
