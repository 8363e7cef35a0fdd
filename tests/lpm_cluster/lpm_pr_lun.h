// A LUN with SPC persistent reservations as the tests need it: registrations per path (the
// I_T nexus of a path) and of a foreign initiator, one reservation, scripted failures per path,
// all answered through the pending command transport.
#ifndef LPM_PR_LUN_H
#define LPM_PR_LUN_H

#include <cstdint>
#include <map>
#include <vector>

#include "lpm_test_fixture.h"

namespace lpmcluster {

constexpr uint32_t kForeign = 0xFFFF;  // nexus id of the other host
constexpr uint32_t kAnyNexus = 0xFFFFFFFF;

// An answer forced on commands of one opcode and service action: a driver status (0: the
// device answers) and a SCSI status, `count` times (below 0: always).
struct Forced {
  uint8_t opcode, action;
  uint32_t nexus;
  uint8_t drv, scsi;
  int count;
};

struct PrLun {
  std::map<uint32_t, uint64_t> regs;  // nexus -> key (first byte most significant)
  bool reserved = false;
  uint32_t holder = 0;
  uint64_t resvKey = 0;
  uint8_t type = 0;
  uint32_t generation = 0;
  // Answers forced per path: driver status (0 = none forced), or SCSI status.
  std::map<uint32_t, uint8_t> drvStatus;
  std::map<uint32_t, uint8_t> scsiStatus;
  std::vector<Forced> forced;
  // READ KEYS answers list this many extra keys beyond the registrations.
  uint32_t extraKeys = 0;
  std::vector<std::vector<uint8_t>> cdbs;
  std::vector<uint32_t> paths;
};

extern PrLun g_lun;
void PrLunInstall();
void PrLunRemove();
uint64_t KeyNum(const uint8_t* key);
void NumKey(uint64_t n, uint8_t* key);
// A PR OUT of any nexus (the foreign initiator's too): the SCSI status it gets.
uint8_t PrOut(uint32_t nexus, uint8_t sa, uint8_t type, uint64_t key, uint64_t saKey);
// The commands sent with that opcode and service action (on that nexus).
int Sent(uint8_t opcode, uint8_t action, uint32_t nexus = kAnyNexus);

}  // namespace lpmcluster

#endif
