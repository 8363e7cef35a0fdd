// NVMe commands as the host's NVMe driver carries them: the 64-byte submission entry, the status
// word it keeps per request, the opcodes khost's simulated controllers answer, and the user
// records of the NVMe ioctls (pass-through and submit I/O).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kh {

// Submission queue entry, little-endian as on the wire.
struct NvmeCommand {
  uint8_t opcode;
  uint8_t flags;
  uint16_t command_id;
  uint32_t nsid;
  uint32_t cdw2;
  uint32_t cdw3;
  uint64_t metadata;
  uint64_t prp1;
  uint64_t prp2;
  uint32_t cdw10;
  uint32_t cdw11;
  uint32_t cdw12;
  uint32_t cdw13;
  uint32_t cdw14;
  uint32_t cdw15;
};
static_assert(std::is_standard_layout_v<NvmeCommand> && sizeof(NvmeCommand) == 64);
static_assert(offsetof(NvmeCommand, nsid) == 4 && offsetof(NvmeCommand, cdw10) == 40);

// I/O command opcodes.
enum : uint8_t {
  nvme_cmd_flush = 0x00,
  nvme_cmd_write = 0x01,
  nvme_cmd_read = 0x02,
  nvme_cmd_compare = 0x05,
  nvme_cmd_write_zeroes = 0x08,
  nvme_cmd_dsm = 0x09,
  // Vendor I/O command of the arrays: dataset-management ranges (16 bytes each) in the data,
  // dword 10 = number of ranges - 1, dword 11 bit 2 = deallocate.
  nvme_cmd_vendor_dsm = 0xC5,
};
// Admin command opcodes; 0xC0 and above are vendor specific.
enum : uint8_t {
  nvme_admin_get_log_page = 0x02,
  nvme_admin_identify = 0x06,
  nvme_admin_vendor_write = 0xC1,  // data to the array
  nvme_admin_vendor_read = 0xC2,   // data from the array
};
// Data direction of an opcode: bit 0 set = to the controller.
inline bool nvme_is_write(uint8_t opcode) { return opcode & 1; }

// Status as the host driver stores it per request: status code in bits 0-7, status code type in
// bits 8-10, more (13) and do-not-retry (14) above. 0 is success.
enum : uint16_t {
  NVME_SC_SUCCESS = 0x000,
  NVME_SC_INVALID_OPCODE = 0x001,
  NVME_SC_INVALID_FIELD = 0x002,
  NVME_SC_DATA_XFER_ERROR = 0x004,
  NVME_SC_ABORT_REQ = 0x007,
  NVME_SC_INTERNAL = 0x006,
  NVME_SC_INVALID_NS = 0x00B,
  NVME_SC_LBA_RANGE = 0x080,
  NVME_SC_CAP_EXCEEDED = 0x081,
  NVME_SC_NS_NOT_READY = 0x082,
  NVME_SC_RESERVATION_CONFLICT = 0x083,
  NVME_SC_WRITE_FAULT = 0x280,
  NVME_SC_READ_ERROR = 0x281,
  NVME_SC_ANA_INACCESSIBLE = 0x302,
  NVME_SC_HOST_PATH_ERROR = 0x370,
  NVME_SC_HOST_ABORTED_CMD = 0x371,
  NVME_SC_DNR = 0x4000,
};

// Pass-through record of NVME_IOCTL_ADMIN_CMD and NVME_IOCTL_IO_CMD (72 bytes). addr is an
// address in the caller's memory; result receives completion dword 0.
struct NvmePassthruCmd {
  uint8_t opcode;
  uint8_t flags;
  uint16_t rsvd1;
  uint32_t nsid;
  uint32_t cdw2;
  uint32_t cdw3;
  uint64_t metadata;
  uint64_t addr;
  uint32_t metadata_len;
  uint32_t data_len;
  uint32_t cdw10;
  uint32_t cdw11;
  uint32_t cdw12;
  uint32_t cdw13;
  uint32_t cdw14;
  uint32_t cdw15;
  uint32_t timeout_ms;
  uint32_t result;
};
static_assert(std::is_standard_layout_v<NvmePassthruCmd> && sizeof(NvmePassthruCmd) == 72);
static_assert(offsetof(NvmePassthruCmd, addr) == 24 && offsetof(NvmePassthruCmd, result) == 68);

// Record of NVME_IOCTL_SUBMIT_IO (48 bytes): a read (2), write (1) or compare (5) of nblocks + 1
// logical blocks from slba of the namespace; addr is an address in the caller's memory.
struct NvmeUserIo {
  uint8_t opcode;
  uint8_t flags;
  uint16_t control;
  uint16_t nblocks;
  uint16_t rsvd;
  uint64_t metadata;
  uint64_t addr;
  uint64_t slba;
  uint32_t dsmgmt;
  uint32_t reftag;
  uint16_t apptag;
  uint16_t appmask;
};
static_assert(std::is_standard_layout_v<NvmeUserIo> && sizeof(NvmeUserIo) == 48);
static_assert(offsetof(NvmeUserIo, addr) == 16 && offsetof(NvmeUserIo, slba) == 24);

// khost: an open-mode bit for the NVMe ioctls of a namespace: the argument is the address of
// the record (NvmePassthruCmd or NvmeUserIo) in kernel memory, as a driver passes on a record it
// has already copied and checked; the data the record points to stays in the caller's memory.
constexpr uint32_t NVME_IOCTL_KERNEL_RECORD = 0x40000000;

constexpr unsigned int NVME_IOCTL_ADMIN_CMD = 0xC0484E41;  // _IOWR('N', 0x41, 72 bytes)
constexpr unsigned int NVME_IOCTL_SUBMIT_IO = 0x40304E42;  // _IOW('N', 0x42, 48 bytes)
constexpr unsigned int NVME_IOCTL_IO_CMD = 0xC0484E43;     // _IOWR('N', 0x43, 72 bytes)

}  // namespace kh
