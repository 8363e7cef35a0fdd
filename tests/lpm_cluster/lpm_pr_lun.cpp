// The in-test persistent-reservation LUN behind the pending transport.
#include "lpm_pr_lun.h"

#include <cstring>

#include "bal_sgl.h"
#include "drvtest_cmd_double.h"
#include "vds_driver.h"

namespace lpmcluster {

// Shared state of the simulated LUN, changed both by commands arriving through Transport and by
// direct PrOut calls for the foreign host. Transport records each command, then looks for a
// scripted answer, and only without one lets the LUN work on its registrations and reservation.
// PrLunInstall has to run before a test scripts anything, since it resets all of this.
PrLun g_lun;

// The first byte ends up highest: 01 02 .. 08 gives 0x0102030405060708. NumKey is the exact
// inverse.
uint64_t KeyNum(const uint8_t* key) {
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = (n << 8) | key[i];
  return n;
}

void NumKey(uint64_t n, uint8_t* key) {
  for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(n >> (8 * (7 - i)));
}

// The two lists grow together in Transport, so index i names the same command in both. Retries and
// commands that got a forced failure count as well.
int Sent(uint8_t opcode, uint8_t action, uint32_t nexus) {
  int n = 0;
  for (size_t i = 0; i < g_lun.cdbs.size(); ++i) {
    const auto& c = g_lun.cdbs[i];
    n += (c[0] == opcode && (c[1] & 0x1F) == action && (nexus == kAnyNexus || g_lun.paths[i] == nexus)) ? 1 : 0;
  }
  return n;
}

namespace {

void Be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Writes the answer through the command's scatter list, as a device would.
uint32_t WriteData(VLM_CMD_T* cmd, const std::vector<uint8_t>& data) {
  uint32_t done = 0;
  // Follows the chained nodes until the data or the list runs out, so a long key list can span
  // several buffers; the return value is what really fitted.
  for (BAL_CMD_SGL_T* node = &cmd->stSgl; node != nullptr && done < data.size(); node = node->pstNext) {
    for (uint32_t i = 0; i < node->ucEntryCount && done < data.size(); ++i) {
      BAL_SGL_ENTRY_T* e = BAL_SglEntry(node, i);
      uint32_t piece = std::min<uint32_t>(e->uiLength, static_cast<uint32_t>(data.size()) - done);
      std::memcpy(e->pBuffer, data.data() + done, piece);
      done += piece;
    }
  }
  return done;
}

std::vector<uint8_t> ReadParam(VLM_CMD_T* cmd) {
  // The fields used lie in the first 24 bytes, so only the first entry is read; a shorter entry
  // leaves the rest zero.
  std::vector<uint8_t> p(24, 0);
  auto* e = BAL_SglEntry(&cmd->stSgl, 0);
  std::memcpy(p.data(), e->pBuffer, std::min<uint32_t>(24, e->uiLength));
  return p;
}

}  // namespace

// Returns the SCSI status: 0, or 0x18 when the nexus is unregistered or gives a key other than its
// own. Registering skips that check, which is how a nexus gets its first key.
uint8_t PrOut(uint32_t nexus, uint8_t sa, uint8_t type, uint64_t key, uint64_t saKey) {
  auto reg = g_lun.regs.find(nexus);
  const bool registered = reg != g_lun.regs.end();
  switch (sa) {
    case 0x06:  // register and ignore existing key
      // A zero key unregisters, and the reservation goes too if this nexus held it.
      if (saKey == 0) {
        g_lun.regs.erase(nexus);
        if (g_lun.reserved && g_lun.holder == nexus) g_lun.reserved = false;
      } else {
        g_lun.regs[nexus] = saKey;
      }
      ++g_lun.generation;
      return 0;
    case 0x01:  // reserve
      if (!registered || reg->second != key) return 0x18;
      // The test is on the key, so a second path registered with the same key may reserve again
      // and becomes the holder.
      if (g_lun.reserved && g_lun.resvKey != key) return 0x18;
      g_lun.reserved = true;
      g_lun.holder = nexus;
      g_lun.resvKey = key;
      g_lun.type = type;
      return 0;
    case 0x03:  // clear
      if (!registered || reg->second != key) return 0x18;
      g_lun.regs.clear();
      g_lun.reserved = false;
      ++g_lun.generation;
      return 0;
    case 0x04:  // preempt
      if (!registered || reg->second != key) return 0x18;
      // Removes every other nexus with the victim's key but keeps the caller, even if both keys
      // are equal. With {1: A, 2: B, 3: B}, path 1 preempting B leaves {1: A}.
      for (auto it = g_lun.regs.begin(); it != g_lun.regs.end();) {
        it = (it->second == saKey && it->first != nexus) ? g_lun.regs.erase(it) : std::next(it);
      }
      // The reservation changes hands only if it was made with the victim's key; otherwise
      // preempting just drops registrations.
      if (g_lun.reserved && g_lun.resvKey == saKey) {
        g_lun.holder = nexus;
        g_lun.resvKey = key;
        g_lun.type = type;
      }
      ++g_lun.generation;
      return 0;
    default:
      return 0;
  }
}

namespace {

MPI_RESULT_E Transport(VLM_CMD_T* cmd) {
  LPM_PATH_T* path = cmd->pstLpmCmd != nullptr ? cmd->pstLpmCmd->pstPath : nullptr;
  const uint32_t nexus = path != nullptr ? path->uiPathId : 0;
  const uint8_t* cdb = cmd->stScsi.aucCdb;
  // Recorded before any answer is chosen, so failed sends are visible to the tests.
  g_lun.cdbs.emplace_back(cdb, cdb + 10);
  g_lun.paths.push_back(nexus);
  // The same command object is sent again on retries, so the outcome of the last try must be wiped
  // first.
  cmd->uiRealLen = 0;
  cmd->stScsi.ucScsiStatus = 0;
  cmd->ucDrvStatus = VX_DRVRET_SUCCESS;
  // The first matching entry wins. A count of 0 is used up, a positive one is decremented, and a
  // negative one never runs out.
  for (Forced& f : g_lun.forced) {
    if (f.count == 0 || cdb[0] != f.opcode || (cdb[1] & 0x1F) != f.action || (f.nexus != kAnyNexus && f.nexus != nexus))
      continue;
    if (f.count > 0) --f.count;
    if (f.drv != 0) {
      cmd->ucDrvStatus = f.drv;
    } else {
      cmd->stScsi.ucScsiStatus = f.scsi;
    }
    return MPI_RET_OK;
  }
  // Looked up before the SCSI status, so a path with both entries reports the driver status.
  if (auto it = g_lun.drvStatus.find(nexus); it != g_lun.drvStatus.end()) {
    cmd->ucDrvStatus = it->second;
    return MPI_RET_OK;
  }
  if (auto it = g_lun.scsiStatus.find(nexus); it != g_lun.scsiStatus.end()) {
    cmd->stScsi.ucScsiStatus = it->second;
    return MPI_RET_OK;
  }
  const uint8_t sa = cdb[1] & 0x1F;
  if (cdb[0] == 0x5E) {
    const uint32_t alloc = (static_cast<uint32_t>(cdb[7]) << 8) | cdb[8];
    std::vector<uint8_t> ans;
    if (sa == 0) {
      const uint32_t n = static_cast<uint32_t>(g_lun.regs.size()) + g_lun.extraKeys;
      ans.assign(8 + 8 * static_cast<size_t>(n), 0);
      Be32(ans.data(), g_lun.generation);
      // The length covers all keys, even those cut off below; the driver needs it to size its
      // second read.
      Be32(ans.data() + 4, 8 * n);
      size_t i = 0;
      for (const auto& [nx, key] : g_lun.regs) NumKey(key, ans.data() + 8 + 8 * i++);
      // Continues at the index where the real registrations ended, so extra keys follow them.
      for (; i < n; ++i) NumKey(0x1000 + i, ans.data() + 8 + 8 * i);
    } else if (sa == 1) {
      ans.assign(8 + (g_lun.reserved ? 16 : 0), 0);
      Be32(ans.data(), g_lun.generation);
      if (g_lun.reserved) {
        Be32(ans.data() + 4, 16);
        NumKey(g_lun.resvKey, ans.data() + 8);
        // Byte 13 of the descriptor holds the type in its low half; the scope in the high half
        // stays zero.
        ans[8 + 13] = g_lun.type;
      }
    }
    // Cut to the allocation length only after the header is written, as a device does: 200 keys
    // with room for 1032 bytes still announce 1600.
    if (ans.size() > alloc) ans.resize(alloc);
    cmd->uiRealLen = WriteData(cmd, ans);
    return MPI_RET_OK;
  }
  if (cdb[0] == 0x5F) {
    std::vector<uint8_t> p = ReadParam(cmd);
    cmd->stScsi.ucScsiStatus = PrOut(nexus, sa, cdb[2] & 0x0F, KeyNum(p.data()), KeyNum(p.data() + 8));
  }
  return MPI_RET_OK;
}

}  // namespace

namespace {
// The array's decision on a failed command as the SCSI vendor driver makes it: BUSY is retried on
// the same path, anything else is a command error.
void ParseErr(LPM_PRIVATE_CMD_T* lpm, QRV_ACT_T* action) {
  // A conflict (0x18) also counts as a command error here; only 0x08 asks for another try.
  const uint8_t status = lpm->pstCmd->stScsi.ucScsiStatus;
  *action = status == 0 ? QRV_ACT_SUCCESS : status == 0x08 ? QRV_ACT_BUSY_RETRY : QRV_ACT_CMD_ERROR;
}
}  // namespace

void PrLunInstall() {
  // Starting from a fresh LUN keeps registrations, scripts and recorded commands of an earlier
  // test out of this one.
  g_lun = PrLun{};
  g_pfnVdsPendingTransport = Transport;
  lpmtest::g_testVds.ParseSpecificCmdErr = ParseErr;
}

void PrLunRemove() {
  // Both hooks are global, so they are cleared to keep later tests from being answered by this
  // LUN.
  g_pfnVdsPendingTransport = nullptr;
  lpmtest::g_testVds.ParseSpecificCmdErr = nullptr;
}

}  // namespace lpmcluster
