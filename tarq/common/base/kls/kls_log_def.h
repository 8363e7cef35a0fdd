// Log module and level numbers, shared by the driver's log and every program's log.
#ifndef KLS_LOG_DEF_H
#define KLS_LOG_DEF_H

// Numbers the log's modules and levels and gives each number its printed name; the enums' values
// index the name tables, so both must change together.
typedef enum {
    KLS_MOD_MPI = 0, KLS_MOD_BAL, KLS_MOD_KLS, KLS_MOD_KCF, KLS_MOD_USI, KLS_MOD_LPM, KLS_MOD_VDS,
    KLS_MOD_LBS, KLS_MOD_PIA, KLS_MOD_PIA_BASE, KLS_MOD_DISK, KLS_MOD_VHBA, KLS_MOD_VHBA_BASE,
    KLS_MOD_VHBA_EXT, KLS_MOD_VLM, KLS_MOD_SHEL, KLS_MOD_SHEL_BASE, KLS_MOD_SHEL_EXT, KLS_MOD_UIA,
    KLS_MOD_UIL, KLS_MOD_CLI, KLS_MOD_GUI, KLS_MOD_UDEV, KLS_MOD_SCAN, KLS_MOD_DETACH, KLS_MOD_REG,
    KLS_MOD_INST, KLS_MOD_OUC, KLS_MOD_AGT, KLS_MOD_EVENT, KLS_MOD_PCM, KLS_MOD_REF, KLS_MOD_TWM_EXT,
    KLS_MOD_TWM_BASE,
    KLS_MOD_BUTT
} KLS_LOG_MODULE_E;

typedef enum {
    KLS_LOG_DEBUG = 0,
    KLS_LOG_INFO = 1,
    KLS_LOG_WARN = 2,
    KLS_LOG_ERROR = 3,
    KLS_LOG_FATAL = 4,
    KLS_LOG_LEVEL_BUTT
} KLS_LOG_LEVEL_E;

// Must follow the enum's order. A module added without a name still compiles, but its slot holds a
// null pointer.
inline const char* const g_acLogModStringList[KLS_MOD_BUTT] = {
    "MPI", "BAL", "KLS", "KCF", "USI", "LPM", "VDS", "LBS", "PIA", "PIA_BASE", "DISK", "VHBA",
    "VHBA_BASE", "VHBA_EXT", "VLM", "SHEL", "SHEL_BASE", "SHEL_EXT", "UIA", "UIL", "CLI", "GUI",
    "UDEV", "SCAN", "DETACH", "REG", "INST", "OUC", "AGT", "EVENT", "PCM", "REF", "TWM_EXT",
    "TWM_BASE"};

// Indexed by a code's low three bits, so the level filter has to refuse 5 to 7 before a lookup.
inline const char* const g_acLogLevelStringList[KLS_LOG_LEVEL_BUTT] = {"DEBUG", "INFO", "WARN",
                                                                       "ERROR", "FATAL"};

#endif
