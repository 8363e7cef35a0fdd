// Built-in defaults of the user configuration items: the value in force of an item that no LUN
// block, array block or common section sets. The driver's configuration store starts from them,
// the management library's item table and its views fall back on them, and the command line's
// help texts quote them, so that none of these holds a default of its own. Values are texts, as
// they are stored and sent; an empty text means "not configured".
#ifndef VX_USERCFG_DEFAULTS_H
#define VX_USERCFG_DEFAULTS_H

/* Load balancing and failover of a LUN, an array or the host. */
#define VX_UCFG_DEFAULT_WORKINGMODE "1" /* within the working controller */
#define VX_UCFG_DEFAULT_LOADBALANCEMODE "min-queue-depth"
#define VX_UCFG_DEFAULT_LB_IO_THRESHOLD "100"
#define VX_UCFG_DEFAULT_LUNTRESPASS "0"
#define VX_UCFG_DEFAULT_IOSUSPENSIONTIME "60"
#define VX_UCFG_DEFAULT_IO_TIMEOUT "1800"

/* Retries, path checks and fail-back of the host. */
#define VX_UCFG_DEFAULT_FAILBACKDELAYTIME "60"
#define VX_UCFG_DEFAULT_IORETRY "10"
#define VX_UCFG_DEFAULT_IORETRYDELAY "0"
#define VX_UCFG_DEFAULT_FAILPATH_CHECK_INTERVAL "10"
#define VX_UCFG_DEFAULT_IDLEPATH_CHECK_INTERVAL "60"
#define VX_UCFG_DEFAULT_OBSOLETE_PATH_CLEAR_DELAYTIME "28800"

/* Path degradation rules of the host. */
#define VX_UCFG_DEFAULT_TOD_TIME "600"
#define VX_UCFG_DEFAULT_TOD_THRESHOLD "1"
#define VX_UCFG_DEFAULT_TOD_RECOVER_TIME "1800"
#define VX_UCFG_DEFAULT_FTOD_TIME "86400"
#define VX_UCFG_DEFAULT_FTOD_THRESHOLD "3"
#define VX_UCFG_DEFAULT_FTOD_RECOVER_TIME "86400"
#define VX_UCFG_DEFAULT_IED_TIME "300"
#define VX_UCFG_DEFAULT_IED_MIN_IO "5000"
#define VX_UCFG_DEFAULT_IED_THRESHOLD "20"
#define VX_UCFG_DEFAULT_IED_RECOVER_TIME "1800"
#define VX_UCFG_DEFAULT_IFD_TIME "1800"
#define VX_UCFG_DEFAULT_IFD_THRESHOLD "3"
#define VX_UCFG_DEFAULT_IFD_RECOVER_TIME "3600"
#define VX_UCFG_DEFAULT_HLD_TIME "300"
#define VX_UCFG_DEFAULT_HLD_THRESHOLD "1000"
#define VX_UCFG_DEFAULT_HLD_RECOVER_TIME "3600"
#define VX_UCFG_DEFAULT_SDD_THRESHOLD "0"
#define VX_UCFG_DEFAULT_SDD_RECOVER_TIME "120"

/* Switches of the host. */
#define VX_UCFG_DEFAULT_ALARMENABLE "1"
#define VX_UCFG_DEFAULT_RELIABILITYENABLE "1"
#define VX_UCFG_DEFAULT_IO_LATENCY_THRESHOLD "0" /* no latency events */
#define VX_UCFG_DEFAULT_SHORTEST_IOPATH "1"
#define VX_UCFG_DEFAULT_SHORTEST_IOPATH_LEVEL "port"
#define VX_UCFG_DEFAULT_PERFORMANCE_RECORD "0"
#define VX_UCFG_DEFAULT_PERFORMANCE_RECORD_DURATION "0" /* no end */
#define VX_UCFG_DEFAULT_PERFORMANCE_RECORD_STARTH "0"
#define VX_UCFG_DEFAULT_PERFORMANCE_RECORD_STARTL "0"
#define VX_UCFG_DEFAULT_APD_TO_PDL_MODE "0"
#define VX_UCFG_DEFAULT_APD_TO_PDL_TIMEOUT "10"
#define VX_UCFG_DEFAULT_MANUAL_IO_TIMEOUT ""

/* TwinSite pairs and virtualisation gateways: empty texts leave the choice to the driver (the
 * automatic working mode, its own primary array, every controller remote). */
#define VX_UCFG_DEFAULT_TW_MODE ""
#define VX_UCFG_DEFAULT_TW_PRIMARY ""
#define VX_UCFG_DEFAULT_TW_SPLIT_SIZE "262144" /* 512-byte sectors: 128 MiB */
#define VX_UCFG_DEFAULT_TW_LB_MODE "round-robin"
#define VX_UCFG_DEFAULT_QGW_REMOTE ""

#endif
