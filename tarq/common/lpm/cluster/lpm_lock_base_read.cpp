// Reading a LUN's persistent reservations: its registered keys (read again with a larger buffer
// while the list does not fit), its reservation, who holds it and how many keys there are.
#include <cstdio>
#include <cstring>

#include "kls_print.h"
#include "lpm_lock.h"
#include "lpm_lock_base.h"

// Fetches the key list and the reservation through synchronous PR IN commands and turns the
// answers into flat buffers, counts or a holder verdict. ReadKeys does the key reading for both
// the disk form and the one-path form, and LPM_LockBaseCheckPRKeysNum and
// LPM_LockBaseCheckReservationHolder build on the buffers of the two disk-wide getters. Results
// travel in two parts, an outcome flag word and the data, and the flags must be tested before the
// data or an output count is used. Buffers handed out are released with the matching release
// function, commands with LPM_LockBaseFreePRCmd.
#define LPM_LOCK_READ_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 133, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

uint32_t Be32(const uint8_t *p)
{
    // SCSI answers are big-endian. The casts come before the shifts so that a top byte of 0x80 or
    // more does not land in the sign bit of an int.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Copies the command's whole data (every piece of a chained list) into a flat buffer.
void CopyData(VLM_CMD_T *pstCmd, uint8_t *pucOut, uint32_t uiLength)
{
    uint32_t uiDone = 0;
    for (BAL_CMD_SGL_T *pstNode = &pstCmd->stSgl; pstNode != nullptr && uiDone < uiLength;
         pstNode = pstNode->pstNext) {
        for (uint32_t i = 0; i < pstNode->ucEntryCount && uiDone < uiLength; ++i) {
            BAL_SGL_ENTRY_T *pstEntry = BAL_SglEntry(pstNode, i);
            // An entry without a buffer is skipped and the output offset stays where it was.
            if (pstEntry->pBuffer == nullptr) {
                continue;
            }
            // The last piece is cut to what is still wanted: with 100 bytes left and a 4096-byte
            // piece, 100 are copied.
            const uint32_t uiPiece = std::min(pstEntry->uiLength, uiLength - uiDone);
            std::memcpy(pucOut + uiDone, pstEntry->pBuffer, uiPiece);
            uiDone += uiPiece;
        }
    }
}

void KeyText(const uint8_t *pucKey, char *pcText)
{
    for (uint32_t i = 0; i < LPM_PR_KEY_LEN; ++i) {
        // Each step writes two digits and a terminator, which the next step overwrites. The eighth
        // byte ends at index 16, so pcText needs 17 characters.
        std::snprintf(pcText + 2 * i, 3, "%02x", pucKey[i]);
    }
}

void PrintKeys(const uint8_t *pucKeys, uint32_t uiLength)
{
    // Bytes 4 to 7 hold the length of the list in bytes, so 24 there means 3 keys. The device
    // reports the full length even when the buffer is too short, hence the second, bounded count
    // that drives the print loop.
    const uint32_t uiListed = Be32(pucKeys + 4) / LPM_PR_KEY_LEN;
    const uint32_t uiKeys = LPM_LockBaseKeysInAnswer(pucKeys, uiLength);
    if (uiKeys < uiListed) {
        LPM_LOCK_READ_LOG(KLS_LOG_WARN, "PR The additional length(%u) is bigger than alloc len {%u}.",
                          Be32(pucKeys + 4), uiLength);
    }
    LPM_LOCK_READ_LOG(KLS_LOG_DEBUG, "PR generation is {0x%x}.", Be32(pucKeys));
    if (uiListed == 1) {
        LPM_LOCK_READ_LOG(KLS_LOG_DEBUG, "%s", "{1} registered reservation key follows");
    } else if (uiListed > 1) {
        LPM_LOCK_READ_LOG(KLS_LOG_DEBUG, "{%u} registered reservation keys follow. ", uiListed);
    } else {
        LPM_LOCK_READ_LOG(KLS_LOG_DEBUG, "%s", "There are no registered reservation keys");
    }
    for (uint32_t i = 0; i < uiKeys; ++i) {
        char acText[2 * LPM_PR_KEY_LEN + 1];
        KeyText(pucKeys + 8 + i * LPM_PR_KEY_LEN, acText);
        LPM_LOCK_READ_LOG(KLS_LOG_DEBUG, "PRkey:%s", acText);
    }
}

void PrintReservations(const uint8_t *pucData)
{
    LPM_LOCK_READ_LOG(KLS_LOG_DEBUG, "PR generation is {0x%u}.", Be32(pucData));
    const uint32_t uiAdd = Be32(pucData + 4);
    // Less than one whole descriptor means there is nothing to print.
    if (uiAdd < LPM_PR_RESV_DESC_LEN) {
        LPM_LOCK_READ_LOG(KLS_LOG_DEBUG, "%s", "There are no reservation holder");
        return;
    }
    // The device's length is not used unbounded: 8 descriptors after the 8-byte header fill the
    // 136-byte buffer exactly, and a ninth would be read past its end.
    const uint32_t uiCount = std::min(uiAdd / LPM_PR_RESV_DESC_LEN, LPM_PR_RESV_MAX_DESC);
    for (uint32_t i = 0; i < uiCount; ++i) {
        const uint8_t *pucDesc = pucData + 8 + i * LPM_PR_RESV_DESC_LEN;
        char acText[2 * LPM_PR_KEY_LEN + 1];
        KeyText(pucDesc, acText);
        // Byte 13 of a descriptor packs scope and type: 0x06 is scope 0 and type 6. The mask keeps
        // the index within the 16 names.
        LPM_LOCK_READ_LOG(KLS_LOG_DEBUG, "Reservation follows PRKeyKey-{%s}. Scope: {%u}. Type: {%s}.", acText,
                          static_cast<uint32_t>(pucDesc[13] >> 4), g_lpmPRResevTypeStrs[pucDesc[13] & 0x0F]);
    }
}

// One READ KEYS round on the disk's paths or on one path; the answered command or null.
VLM_CMD_T *ReadKeysOnce(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath, uint32_t uiLength, uint64_t *pullFlags)
{
    // A given path wins over the disk, which is then not used for sending. On success the caller
    // owns the command; on failure it is freed here.
    VLM_CMD_T *pstCmd = LPM_LockBaseBuildPRInReadKeysCmd(uiLength);
    if (pstCmd == nullptr) {
        *pullFlags = LPM_PR_NO_RESOURCE;
        return nullptr;
    }
    *pullFlags = pstPath != nullptr ? LPM_LockBaseDispatchPRCmdOnThePath(pstCmd, pstPath)
                                    : LPM_LockBaseDispatchPRCmdForAnyPath(pstCmd, pstDisk, LPM_PR_GOOD);
    if ((*pullFlags & LPM_PR_GOOD) == 0) {
        LPM_LockBaseFreePRCmd(pstCmd);
        return nullptr;
    }
    return pstCmd;
}

// The READ KEYS loop shared by the disk and the one-path forms: the answered command with its
// buffer length, or null with the flags.
VLM_CMD_T *ReadKeys(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath, uint64_t *pullFlags, uint32_t *puiLength)
{
    // The first buffer of 1032 bytes is the 8-byte header plus 128 keys of 8 bytes, which is why
    // the room starts at 128.
    uint32_t uiLength = LPM_PR_IN_KEYS_FIRST_LEN;
    uint32_t uiRoom = LPM_PR_IN_KEYS_FIRST_ROOM;
    // The ids serve the log texts alone; a path without a target group has no disk to name, so 0
    // is logged.
    const uint32_t uiDiskId = pstDisk != nullptr ? pstDisk->uiDiskId : 0;
    const uint32_t uiTpg = pstPath != nullptr ? pstPath->uiTpgId : 0;
    const uint32_t uiPathId = pstPath != nullptr ? pstPath->uiPathId : 0;
    for (;;) {
        VLM_CMD_T *pstCmd = ReadKeysOnce(pstDisk, pstPath, uiLength, pullFlags);
        if (pstCmd == nullptr) {
            if (*pullFlags == LPM_PR_NO_RESOURCE) {
                if (pstPath != nullptr) {
                    LPM_LOCK_READ_LOG(KLS_LOG_ERROR, "Get PR keys fail, because build PRIn fail. Disk{%u} tpg{%u} path{%u}.",
                                      uiDiskId, uiTpg, uiPathId);
                } else {
                    LPM_LOCK_READ_LOG(KLS_LOG_ERROR, "Get disk{%u} PR keys fail, because build PRIn fail.", uiDiskId);
                }
            } else if (pstPath != nullptr) {
                LPM_LOCK_READ_LOG(KLS_LOG_ERROR,
                                  "Get PR keys failed, because dispatch cmd on the path fail, PR flag is {%llx}. Disk{%u} tpg{%u} path{%u}.",
                                  static_cast<unsigned long long>(*pullFlags), uiDiskId, uiTpg, uiPathId);
            }
            return nullptr;
        }
        // The count comes from the header, which is valid even when the keys themselves were cut
        // off.
        const uint32_t uiKeys = Be32(LPM_LockBasePRCmdData(pstCmd) + 4) / LPM_PR_KEY_LEN;
        if (uiKeys <= uiRoom) {
            *puiLength = uiLength;
            return pstCmd;
        }
        // A cut-off answer is thrown away and the list is read afresh, because keys may change
        // between two reads.
        LPM_LockBaseFreePRCmd(pstCmd);
        if (pstPath != nullptr) {
            LPM_LOCK_READ_LOG(KLS_LOG_WARN,
                              "Get PR keys fail, because buf len of PRIn is not enough, alloc(%u) need(%u). Disk{%u} tpg{%u} path{%u}.",
                              uiRoom, uiKeys, uiDiskId, uiTpg, uiPathId);
        } else {
            LPM_LOCK_READ_LOG(KLS_LOG_WARN, "Get PR keys fail, because buf len of PRIn is not enough, alloc(%u) need(%u).",
                              uiRoom, uiKeys);
        }
        // The count is checked before the length is formed, so a huge answer cannot wrap it.
        if (uiKeys > LPM_PR_IN_KEYS_MAX_KEYS) {
            // Formed in 64 bits for the message: a length field of 0xFFFFFFFF lists 536870911
            // keys, whose need of 4294967296 bytes would become 0 in 32 bits.
            const uint64_t ullNeed = (static_cast<uint64_t>(uiKeys) + 1) * LPM_PR_KEY_LEN;
            if (pstPath != nullptr) {
                LPM_LOCK_READ_LOG(KLS_LOG_ERROR, "Get PR keys fail, because need length(%llu) is too long. Disk{%u} tpg{%u} path{%u}.",
                                  static_cast<unsigned long long>(ullNeed), uiDiskId, uiTpg, uiPathId);
            } else {
                LPM_LOCK_READ_LOG(KLS_LOG_ERROR, "Get disk{%u} PR keys fail, because need length(%llu) is too long.",
                                  uiDiskId, static_cast<unsigned long long>(ullNeed));
            }
            *pullFlags = LPM_PR_NO_RESOURCE;
            return nullptr;
        }
        // One extra unit of 8 bytes pays for the header: 200 keys need 201 x 8 = 1608 bytes.
        // Another round happens only if the list has outgrown the new room, so the room rises with
        // every retry and the key limit of 3967 bounds the loop.
        uiLength = (uiKeys + 1) * LPM_PR_KEY_LEN;
        uiRoom = uiKeys;
    }
}

}  // namespace

uint32_t LPM_LockBaseKeysInAnswer(const uint8_t *pucKeys, uint32_t uiLength)
{
    // An answer shorter than its header has no count to read, and the subtraction below would wrap
    // around.
    if (pucKeys == nullptr || uiLength < 8) {
        return 0;
    }
    const uint32_t uiListed = Be32(pucKeys + 4) / LPM_PR_KEY_LEN;
    const uint32_t uiFit = (uiLength - 8) / LPM_PR_KEY_LEN;
    // A 1032-byte answer that lists 200 keys yields 128, so callers can walk the result without
    // leaving the buffer.
    return std::min(uiListed, uiFit);
}

uint8_t *LPM_LockBaseGetPRKeys(LPM_DISK_T *pstDisk, uint64_t *pullFlags, uint32_t *puiLength)
{
    uint32_t uiLength = 0;
    VLM_CMD_T *pstCmd = ReadKeys(pstDisk, nullptr, pullFlags, &uiLength);
    if (pstCmd == nullptr) {
        return nullptr;
    }
    // The answer may lie in several pieces, so callers get one contiguous copy. They must release
    // it with the length returned here, which is the buffer size and not the size of the key list.
    auto *pucCopy = static_cast<uint8_t *>(MPI_ZMemAlloc(uiLength, kh::GFP_KERNEL));
    // The read has already set GOOD, so the flags are replaced on this way out; otherwise a caller
    // that trusts GOOD would use a null buffer.
    if (pucCopy == nullptr) {
        LPM_LOCK_READ_LOG(KLS_LOG_ERROR, "Get disk{%u} PR keys fail, because alloc PR in keys param data fail.",
                          pstDisk->uiDiskId);
        *pullFlags = LPM_PR_NO_RESOURCE;
        LPM_LockBaseFreePRCmd(pstCmd);
        return nullptr;
    }
    CopyData(pstCmd, pucCopy, uiLength);
    PrintKeys(pucCopy, uiLength);
    LPM_LockBaseFreePRCmd(pstCmd);
    *puiLength = uiLength;
    return pucCopy;
}

// Hands out the answered command itself, which the caller must free. The buffer length is not
// passed on, and a long list may continue beyond the first piece.
VLM_CMD_T *LPM_LockGetKeysBufferInVxCmd(LPM_PATH_T *pstPath, uint64_t *pullFlags)
{
    uint32_t uiLength = 0;
    LPM_DISK_T *pstDisk = pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
    return ReadKeys(pstDisk, pstPath, pullFlags, &uiLength);
}

uint8_t *LPM_LockBaseGetPRReservations(LPM_DISK_T *pstDisk, uint64_t *pullFlags)
{
    // Allocated before the command is built, so a shortage of memory is noticed before anything is
    // sent to the device.
    auto *pucCopy = static_cast<uint8_t *>(MPI_ZMemAlloc(LPM_PR_IN_RESV_LEN, kh::GFP_KERNEL));
    if (pucCopy == nullptr) {
        LPM_LOCK_READ_LOG(KLS_LOG_ERROR, "Get disk{%u} PR reservations fail, because alloc PR in keys reservations data fail.",
                          pstDisk->uiDiskId);
        *pullFlags = LPM_PR_NO_RESOURCE;
        return nullptr;
    }
    VLM_CMD_T *pstCmd = LPM_LockBaseBuildPRInReadResevCmd();
    if (pstCmd == nullptr) {
        LPM_LOCK_READ_LOG(KLS_LOG_ERROR, "Get disk{%u} PR reservations fail, because build PRIn fail.", pstDisk->uiDiskId);
        MPI_MemFree(pucCopy, LPM_PR_IN_RESV_LEN);
        *pullFlags = LPM_PR_NO_RESOURCE;
        return nullptr;
    }
    *pullFlags = LPM_LockBaseDispatchPRCmdForAnyPath(pstCmd, pstDisk, LPM_PR_GOOD);
    // Copied whatever the outcome, and the buffer is returned even after a failed send. A non-null
    // result therefore does not mean success, unlike with LPM_LockBaseGetPRKeys, and the caller
    // still has to release it.
    CopyData(pstCmd, pucCopy, LPM_PR_IN_RESV_LEN);
    if ((*pullFlags & LPM_PR_GOOD) != 0) {
        PrintReservations(pucCopy);
    }
    LPM_LockBaseFreePRCmd(pstCmd);
    return pucCopy;
}

void LPM_LockBaseReleasePRKeys(uint8_t *pucKeys, uint32_t uiLength)
{
    if (pucKeys == nullptr) {
        LPM_LOCK_READ_LOG(KLS_LOG_WARN, "%s", "Key data is null");
        return;
    }
    // The size must be the one LPM_LockBaseGetPRKeys reported.
    MPI_MemFree(pucKeys, uiLength);
}

void LPM_LockBaseReleasePRReservations(uint8_t *pucData)
{
    if (pucData == nullptr) {
        LPM_LOCK_READ_LOG(KLS_LOG_WARN, "%s", "reservation data is NULL");
        return;
    }
    MPI_MemFree(pucData, LPM_PR_IN_RESV_LEN);
}

// The holder is written only when the flags contain GOOD; on other outcomes the caller's value
// stays untouched.
uint64_t LPM_LockBaseCheckReservationHolder(LPM_DISK_T *pstDisk, const uint8_t *pucKey, uint32_t *puiHolder)
{
    uint64_t ullFlags = 0;
    uint8_t *pucData = LPM_LockBaseGetPRReservations(pstDisk, &ullFlags);
    if (ullFlags == LPM_PR_NO_RESOURCE) {
        LPM_LOCK_READ_LOG(KLS_LOG_ERROR, "Get disk{%u} PR reservations fail, because no memory.", pstDisk->uiDiskId);
    } else if ((ullFlags & LPM_PR_GOOD) == 0) {
        if ((ullFlags & LPM_PR_CONFLICT) != 0) {
            LPM_LOCK_READ_LOG(KLS_LOG_ERROR,
                              "Get disk{%u} PR reservations conflict, because the device has been reserved by scsi2 cmd.",
                              pstDisk->uiDiskId);
        } else {
            LPM_LOCK_READ_LOG(KLS_LOG_ERROR, "Get disk{%u} PR reservations fail, because of failure of sending cmd.",
                              pstDisk->uiDiskId);
        }
    } else {
        LPM_LOCK_READ_LOG(KLS_LOG_DEBUG, "Get disk{%u} PR reservations successfully.", pstDisk->uiDiskId);
        // The added length counts the descriptor bytes after the header: 16 is one descriptor,
        // whose key occupies bytes 8 to 15 of the data.
        const uint32_t uiAdd = Be32(pucData + 4);
        if (uiAdd == 0) {
            LPM_LOCK_READ_LOG(KLS_LOG_INFO, "There are no reservation information on disk{%u}.", pstDisk->uiDiskId);
            *puiHolder = QRV_RESV_HOLDER_NONE;
        } else {
            uint32_t uiCount = uiAdd / LPM_PR_RESV_DESC_LEN;
            // From 128 bytes upward the count is held at 8, the number of descriptors the buffer
            // has room for.
            if (uiAdd > LPM_PR_RESV_MAX_DESC * LPM_PR_RESV_DESC_LEN - 1) {
                LPM_LOCK_READ_LOG(KLS_LOG_WARN, "reservaton number is {0x%u} more than {%x}.", uiCount,
                                  LPM_PR_RESV_MAX_DESC);
                uiCount = LPM_PR_RESV_MAX_DESC;
            }
            *puiHolder = QRV_RESV_HOLDER_SELF;
            // The verdict starts as SELF, and the first descriptor with a different key turns it
            // into OTHER and ends the search.
            for (uint32_t i = 0; i < uiCount; ++i) {
                if (std::memcmp(pucData + 8 + i * LPM_PR_RESV_DESC_LEN, pucKey, LPM_PR_KEY_LEN) != 0) {
                    LPM_LOCK_READ_LOG(KLS_LOG_INFO, "Disk{%u} is reserved by other host.", pstDisk->uiDiskId);
                    *puiHolder = QRV_RESV_HOLDER_OTHER;
                    break;
                }
            }
            if (*puiHolder == QRV_RESV_HOLDER_SELF) {
                LPM_LOCK_READ_LOG(KLS_LOG_DEBUG, "Disk{%u} is reserved by my host,ReserveKey Num is {%u}.",
                                  pstDisk->uiDiskId, uiCount);
            }
        }
    }
    // The flags do not tell whether a buffer exists, since a failed send returns one too, so the
    // pointer decides.
    if (pucData != nullptr) {
        LPM_LockBaseReleasePRReservations(pucData);
    }
    return ullFlags;
}

// The count is written only on GOOD, and its meaning depends on ucUpdateType: nonzero also updates
// the cluster type and counts this driver's keys, zero counts the keys of all hosts.
uint64_t LPM_LockBaseCheckPRKeysNum(LPM_DISK_T *pstDisk, uint32_t *puiCount, uint8_t ucUpdateType)
{
    uint64_t ullFlags = 0;
    uint32_t uiLength = 0;
    uint8_t *pucKeys = LPM_LockBaseGetPRKeys(pstDisk, &ullFlags, &uiLength);
    if (ullFlags == LPM_PR_NO_RESOURCE) {
        LPM_LOCK_READ_LOG(KLS_LOG_ERROR, "Get disk{%u} PR keys fail, because no memory.", pstDisk->uiDiskId);
    } else if ((ullFlags & LPM_PR_GOOD) != 0) {
        LPM_LOCK_READ_LOG(KLS_LOG_DEBUG, "Get disk{%u} PR keys successfully.", pstDisk->uiDiskId);
        *puiCount = ucUpdateType != 0 ? LPM_LockUpdateClusterType(pstDisk, pucKeys, uiLength)
                                      : Be32(pucKeys + 4) / LPM_PR_KEY_LEN;
    } else if ((ullFlags & LPM_PR_CONFLICT) != 0) {
        LPM_LOCK_READ_LOG(KLS_LOG_ERROR,
                          "Get disk{%u} PR keys conflict, because the device has been reserve by scsi2 cmd.",
                          pstDisk->uiDiskId);
        // READ KEYS is not refused because of a persistent reservation, so a conflict points to a
        // SCSI-2 reservation held elsewhere. The type is set even when ucUpdateType is zero.
        LPM_LockSetLockType(pstDisk, QRV_CLUSTER_SCSI2_SECONDNODE);
    } else {
        LPM_LOCK_READ_LOG(KLS_LOG_ERROR, "Get disk{%u} PR keys fail, because of failure of sending cmd.",
                          pstDisk->uiDiskId);
    }
    // Tested here because the release function logs a warning for null, which is the normal result
    // of a failed read.
    if (pucKeys != nullptr) {
        LPM_LockBaseReleasePRKeys(pucKeys, uiLength);
    }
    return ullFlags;
}
