// Log lines of load balancing and path selection (module LBS) and of the trespass code (LPM).
#ifndef LBS_LOG_H
#define LBS_LOG_H

#include "kls_print.h"

constexpr uint32_t LBS_LOG_DEBUG64 = 64;

#define LBS_LOG(fileNo, level, fmt, ...) \
    KLS_LOG(KLS_MOD_LBS, (fileNo), (level), fmt __VA_OPT__(, ) __VA_ARGS__)
#define LBS_LPM_LOG(fileNo, level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, (fileNo), (level), fmt __VA_OPT__(, ) __VA_ARGS__)

#endif
