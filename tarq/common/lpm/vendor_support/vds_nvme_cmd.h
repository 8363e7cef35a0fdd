// The NVMe vendor admin commands of the driver: 0xC2 reads vendor information (namespace, path,
// views) and runs the path tests, 0xC1 carries alarms, host information and the code-stream test
// to the array. Builders for every command and the synchronous and asynchronous sends in a path
// or in any usable path of a disk.
#ifndef VDS_NVME_CMD_H
#define VDS_NVME_CMD_H

#include <cstdint>
#include <cstring>

#include "lpm_topology.h"
#include "mpi.h"
#include "vlm_cmd.h"

constexpr uint8_t VDS_NVME_OPC_WRITE = 0xC1;   // data to the array
constexpr uint8_t VDS_NVME_OPC_READ = 0xC2;    // data from the array

// Sub-commands.
constexpr uint8_t VDS_NVME_SUB_INQ_NS = 0;
constexpr uint8_t VDS_NVME_SUB_INQ_PATH = 1;
constexpr uint8_t VDS_NVME_SUB_SHARD_VIEW = 4;
constexpr uint8_t VDS_NVME_SUB_VNODE_VIEW = 5;
constexpr uint8_t VDS_NVME_SUB_UNIT_VIEW = 6;
constexpr uint8_t VDS_NVME_SUB_PATH_TEST = 16;
constexpr uint8_t VDS_NVME_SUB_PHYPATH_TEST = 17;
constexpr uint8_t VDS_NVME_SUB_HOST_INFO = 0;
constexpr uint8_t VDS_NVME_SUB_ALARM = 1;
constexpr uint8_t VDS_NVME_SUB_STREAM = 2;

// Data lengths.
constexpr uint32_t VDS_NVME_INQ_NS_LEN = 504;
constexpr uint32_t VDS_NVME_INQ_PATH_LEN = 656;
constexpr uint32_t VDS_NVME_VIEWS_LEN = 4096;
constexpr uint32_t VDS_NVME_TEST_LEN = 32;
constexpr uint32_t VDS_NVME_ALARM_LEN = 304;
constexpr uint32_t VDS_NVME_HOST_INFO_LEN = 2240;
constexpr uint32_t VDS_NVME_HOST_INFO_HEAD_LEN = 192;
constexpr uint32_t VDS_NVME_HOST_FC_ENTRY_LEN = 128;
constexpr uint32_t VDS_NVME_HOST_FC_MAX = 16;

// The command a builder starts from: the 64-byte NVMe command and its class.
struct VDS_NVME_CMD_TEMPLATE_T {
    uint8_t aucCmd[VLM_CMD_NVME_CMD_LEN];
    uint8_t ucCmdClass;
};

// The view request of slot 41: the sub-command (4, 5, 6) and the 32-bit parameter (dword 11).
struct VDS_NVME_VIEW_REQ_T {
    uint8_t ucViewCode;
    uint32_t uiParam;
};

// Routines of the sends: the builder, the handler of a synchronous answer and the completion
// routine of an asynchronous one. A handler reads an answer only when the result is 1024.
typedef VLM_CMD_T *(*VDS_NVME_BUILD_PF)(LPM_PATH_T *pstPath, void *pArg);
typedef MPI_RESULT_E (*VDS_NVME_RESULT_PF)(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                           void *pOut, MPI_RESULT_E eResult);
typedef void (*VDS_NVME_DONE_PF)(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                 MPI_RESULT_E eResult);

VLM_CMD_T *VDS_NvmeBuildVxCmd(const VDS_NVME_CMD_TEMPLATE_T *pstTemplate, uint8_t ucDirection,
                              uint32_t uiDataLen);
void VDS_NvmeFreeVxCmd(VLM_CMD_T *pstCmd);
// The command's data buffer (one piece), or null.
uint8_t *VDS_NvmeCmdData(VLM_CMD_T *pstCmd);

MPI_RESULT_E INTF_VDS_NvmeSyncCmdInPath(LPM_PATH_T *pstPath, void *pArg, void *pOut,
                                        VDS_NVME_BUILD_PF pfnBuild, VDS_NVME_RESULT_PF pfnResult);
MPI_RESULT_E INTF_VDS_NvmeSyncCmdInDisk(LPM_DISK_T *pstDisk, void *pArg, void *pOut,
                                        VDS_NVME_BUILD_PF pfnBuild, VDS_NVME_RESULT_PF pfnResult);
MPI_RESULT_E INTF_VDS_NvmeAsyncCmdInPath(LPM_PATH_T *pstPath, void *pArg,
                                         VDS_NVME_BUILD_PF pfnBuild, VDS_NVME_DONE_PF pfnDone);
MPI_RESULT_E INTF_VDS_NvmeAsyncCmdInDisk(LPM_DISK_T *pstDisk, void *pArg,
                                         VDS_NVME_BUILD_PF pfnBuild, VDS_NVME_DONE_PF pfnDone);
// 1024 when the command ended with driver status SUCCESS, status 0 and at least uiExpect bytes.
MPI_RESULT_E VDS_NvmeCheckCmdSuccess(VLM_CMD_T *pstCmd, uint32_t uiExpect);
void VDS_NvmeScheduleCmdDoneInPath(VLM_CMD_T *pstCmd, uint64_t ullArg);

// Builders (slot 30 and the inquiries of the NVMe driver).
VLM_CMD_T *VDS_NvmeBuildPrvInqNsCmd(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *VDS_NvmeBuildPrvInqPathCmd(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *VDS_NvmeBuildPrvInqViewsCmd(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *VDS_NvmeBuildPathTest(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *VDS_NvmeBuildPhypathTest(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *VDS_NvmeBuildPrvPathAlarmCmd(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *VDS_NvmeBuildPrvTpgAlarmCmd(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *VDS_NvmeBuildPrvComTakeoverAlarmCmd(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *VDS_NvmeBuildPrvHostInfoCmd(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *VDS_NvmeBuildPrvSendStreamCmd(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *VDS_NvmeBuildPrvReceiveStreamCmd(LPM_PATH_T *pstPath, void *pArg);
void VDS_NvmeFillStreamBuffer(uint8_t *pucBuf, uint32_t uiLen, uint8_t ucMajor, uint8_t ucMinor);

// Little-endian fields of the answers.
inline uint16_t VDS_Le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t VDS_Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t VDS_Le64(const uint8_t *p)
{
    return static_cast<uint64_t>(VDS_Le32(p)) | (static_cast<uint64_t>(VDS_Le32(p + 4)) << 32);
}
inline void VDS_PutLe16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void VDS_PutLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline void VDS_PutLe64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Copies a text field of an answer (at most uiWidth bytes, up to its first NUL) into a field of
// uiRoom bytes; the old contents are cleared first and the copy always ends in a NUL.
inline void VDS_NvmeCopyText(char *pcTo, uint32_t uiRoom, const uint8_t *pucFrom, uint32_t uiWidth)
{
    std::memset(pcTo, 0, uiRoom);
    uint32_t uiLen = static_cast<uint32_t>(strnlen(reinterpret_cast<const char *>(pucFrom), uiWidth));
    if (uiLen > uiRoom - 1) {
        uiLen = uiRoom - 1;
    }
    std::memcpy(pcTo, pucFrom, uiLen);
}

#endif
