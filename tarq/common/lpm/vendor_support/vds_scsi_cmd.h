// Small helpers of the SCSI vendor driver: the data buffer of a driver's own command, its answer
// length bounded by that buffer, big-endian fields and the array's interface version pair.
#ifndef VDS_SCSI_CMD_H
#define VDS_SCSI_CMD_H

#include <cstdint>

#include "lpm_topology.h"
#include "vlm_cmd.h"

// The one data buffer of a command built here (null when it has none).
inline uint8_t *VDS_ScsiCmdData(VLM_CMD_T *pstCmd)
{
    return pstCmd->stSgl.ucEntryCount == 0 ? nullptr
                                           : static_cast<uint8_t *>(pstCmd->stSgl.astEntry[0].pBuffer);
}

inline uint32_t VDS_ScsiCmdBufLen(const VLM_CMD_T *pstCmd)
{
    return pstCmd->stSgl.ucEntryCount == 0 ? 0 : pstCmd->stSgl.astEntry[0].uiLength;
}

// Bytes the device returned, never more than the buffer holds: a transport that reports more
// must not make a parser read past the buffer.
inline uint32_t VDS_ScsiRealLen(const VLM_CMD_T *pstCmd)
{
    uint32_t uiBuf = VDS_ScsiCmdBufLen(pstCmd);
    return pstCmd->uiRealLen < uiBuf ? pstCmd->uiRealLen : uiBuf;
}

// Driver status 1 and SCSI status GOOD (NVMe status 0 for a command flagged NVMe).
inline bool VDS_ScsiAnsweredWell(const VLM_CMD_T *pstCmd)
{
    if (pstCmd->ucDrvStatus != VX_DRVRET_SUCCESS) {
        return false;
    }
    return VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.uiNvmeStatus == 0 : pstCmd->stScsi.ucScsiStatus == 0;
}

inline uint32_t VDS_Be16(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

inline uint32_t VDS_Be32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline uint64_t VDS_Be64(const uint8_t *p)
{
    return (static_cast<uint64_t>(VDS_Be32(p)) << 32) | VDS_Be32(p + 4);
}

inline void VDS_PutBe16(uint8_t *p, uint32_t uiValue)
{
    p[0] = static_cast<uint8_t>(uiValue >> 8);
    p[1] = static_cast<uint8_t>(uiValue);
}

inline void VDS_PutBe32(uint8_t *p, uint32_t uiValue)
{
    p[0] = static_cast<uint8_t>(uiValue >> 24);
    p[1] = static_cast<uint8_t>(uiValue >> 16);
    p[2] = static_cast<uint8_t>(uiValue >> 8);
    p[3] = static_cast<uint8_t>(uiValue);
}

// Version pairs compare major first, then minor.
inline bool VDS_VerAbove(uint8_t ucMajor, uint8_t ucMinor, uint8_t ucRefMajor, uint8_t ucRefMinor)
{
    return ucMajor > ucRefMajor || (ucMajor == ucRefMajor && ucMinor > ucRefMinor);
}

inline bool VDS_ScsiPathVerAbove(const LPM_PATH_T *pstPath, uint8_t ucMajor, uint8_t ucMinor)
{
    return VDS_VerAbove(pstPath->aucArrayVersion[0], pstPath->aucArrayVersion[2], ucMajor, ucMinor);
}

inline bool VDS_ScsiPathVerAtLeast(const LPM_PATH_T *pstPath, uint8_t ucMajor, uint8_t ucMinor)
{
    return !VDS_VerAbove(ucMajor, ucMinor, pstPath->aucArrayVersion[0], pstPath->aucArrayVersion[2]);
}

// The peripheral qualifier (top three bits of byte 0) is 0.
inline bool VDS_ScsiQualifierOk(const uint8_t *pucPage)
{
    return (pucPage[0] & 0xE0) == 0;
}

// Bounded text copy: at most uiMax bytes of pcSrc and a NUL, into a field of uiRoom bytes.
void VDS_CopyText(char *pcDst, uint32_t uiRoom, const void *pSrc, uint32_t uiMax);

#endif
