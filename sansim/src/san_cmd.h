// Command tables of the simulated arrays. A command family lives in its own file and registers a
// table of rows at load time: SCSI rows by CDB opcode and page (INQUIRY page, service action),
// NVMe rows by admin/I/O, opcode and vendor sub-command. The device finds the row and runs it;
// adding an answer is adding a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "khost/blk_mq.h"
#include "khost/nvme.h"
#include "khost/scsi.h"
#include "san_runtime.h"

namespace sansim {

// What every command sees: the request, and the path it came through.
struct CmdBase {
  kh::Request* rq;
  Lun& lun;
  Link& link;
  TargetPort& port;
  Array& array;

  uint32_t data_len() const { return kh::blk_rq_bytes(rq); }
  // Data to the host, at most len and at most the request's buffer. Returns the bytes copied.
  size_t data_in(const void* buf, size_t len);
  // Data from the host. Returns the bytes copied.
  size_t data_out(void* buf, size_t len) const;
  // Moves len bytes between the LUN's store at byte offset off and the request's data. False
  // when a write could not be stored (the memory of the SAN is used up).
  bool store_io(uint64_t off, uint64_t len, bool write);
  uint64_t blocks() const { return lun.capacity.load() / lun.d.block_size; }
};

struct ScsiCmd : CmdBase {
  const uint8_t* cdb;
  uint16_t cdb_len;
  uint8_t status = kh::SAM_STAT_GOOD;
  uint8_t host = kh::DID_OK;
  uint8_t driver = kh::DRIVER_OK;  // the sense flag is added when there is sense
  uint32_t resid = 0;
  uint8_t sense[kh::SCSI_SENSE_BUFFERSIZE] = {};
  uint32_t sense_len = 0;

  void check_condition(uint8_t key, uint8_t asc, uint8_t ascq);
  // Data to the host bounded by the CDB's allocation length; the rest is the residual.
  void answer(const void* buf, size_t len, size_t alloc_len);
};

struct NvmeCmd : CmdBase {
  const kh::NvmeCommand& cmd;
  bool admin;
  uint16_t status = kh::NVME_SC_SUCCESS;
  uint32_t result = 0;

  void answer(const void* buf, size_t len) { data_in(buf, len); }
};

using ScsiHandler = void (*)(ScsiCmd& c);
using NvmeHandler = void (*)(NvmeCmd& c);

constexpr int kAnyPage = -1;      // the row answers every page / sub-command of its opcode
constexpr int kStdInquiry = -2;   // INQUIRY without EVPD

struct ScsiEntry {
  uint8_t opcode;
  int page;  // INQUIRY: VPD page or kStdInquiry; service-action opcodes: the service action
  ScsiHandler fn;
};
struct NvmeEntry {
  bool admin;
  uint8_t opcode;
  int sub;  // vendor opcodes (0xC0 and above): low byte of dword 10; else kAnyPage
  NvmeHandler fn;
};

// Registering a table: a file's table object at namespace scope adds its rows when the library
// loads. A later row for the same key replaces an earlier one.
struct ScsiTable {
  ScsiTable(std::initializer_list<ScsiEntry> rows);
};
struct NvmeTable {
  NvmeTable(std::initializer_list<NvmeEntry> rows);
};

// The page a CDB asks for: the VPD page or kStdInquiry of an INQUIRY, the service action of the
// service-action opcodes, else kAnyPage.
int scsi_page_of(const uint8_t* cdb, uint16_t len);

// Runs the command's row; unknown opcodes get ILLEGAL REQUEST / INVALID COMMAND OPERATION CODE
// (NVMe: invalid opcode), a known opcode with an unknown page INVALID FIELD IN CDB (NVMe:
// invalid field).
void scsi_execute(ScsiCmd& c);
void nvme_execute(NvmeCmd& c);
// VPD pages that have a row, ascending (for the supported-pages page).
size_t scsi_vpd_pages(uint8_t* out, size_t max);

// Block status of a completed command, as the host drivers derive it.
kh::blk_status_t scsi_blk_status(uint8_t host, uint8_t status, uint8_t sense_key,
                                 bool passthrough);
kh::blk_status_t nvme_blk_status(uint16_t status);

// Big- and little-endian field writers for answers.
inline void put_be16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void put_be64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i));
}
inline void put_le16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t get_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t get_be64(const uint8_t* p) {
  return (uint64_t(get_be32(p)) << 32) | get_be32(p + 4);
}
// Copies text into a fixed field, padding with pad (blank for SCSI, zero for NVMe answers).
void put_text(uint8_t* p, size_t width, const std::string& s, uint8_t pad);

}  // namespace sansim
