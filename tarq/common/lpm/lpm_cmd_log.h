// Log helpers of the command layer: plain lines of module LPM and the merged lines that repeated
// failures write once per merging period.
#ifndef LPM_CMD_LOG_H
#define LPM_CMD_LOG_H

#include "kls_print.h"
#include "lpm_cmd.h"

constexpr uint32_t LPM_CMD_FILE_NO = 48;
constexpr uint32_t LPM_CMD_DBG16 = 16;  // the debug mask level

#define LPM_CMD_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, LPM_CMD_FILE_NO, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// True when a merged message of this site and command is to be written now.
bool LPM_CmdMergeLogAccept(uint32_t uiLine, const VLM_CMD_T *pstCmd);

#define LPM_CMD_MERGED_LOG(cmd, level, fmt, ...)                        \
    do {                                                                 \
        if (LPM_CmdMergeLogAccept(static_cast<uint32_t>(__LINE__), (cmd))) { \
            LPM_CMD_LOG((level), fmt __VA_OPT__(, ) __VA_ARGS__);        \
        }                                                                \
    } while (0)

#endif
