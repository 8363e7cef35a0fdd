// Path and physical-path state requests: back to normal I/O state, enable or disable, removal of
// an obsolete physical path. Each fills the caller's operation-log parameters before sending.
#ifndef UIL_PATH_STATE_H
#define UIL_PATH_STATE_H

#include <stdint.h>

#include "mpi_usr.h"
#include "uil_oper_log.h"

/* 1024; 1026 for an unknown state name; 1030; the driver's refusal word, or the transport's
 * result when the request was not answered. */
int32_t INTF_UIL_SetPhyPathIoState(const char *origin, uint32_t phyPathId, const char *state,
                                   UIL_OPER_LOG_PARA_T *para);
/* 1024, 1026, 1030 or the transport's result. */
int32_t INTF_UIL_SetPathIoState(uint32_t vlunId, uint32_t pathId, const char *state,
                                UIL_OPER_LOG_PARA_T *para);
/* 1024; 1029 when the driver will not disable the physical path; 1030; the transport's result. */
int32_t INTF_UIL_SetPhyPathState(const char *origin, uint32_t phyPathId, uint8_t enable,
                                 UIL_OPER_LOG_PARA_T *para);
/* 1024; 1059 logical paths still use it; 1060 neither faulty nor disabled; 1030; the transport's
 * result. */
int32_t INTF_UIL_ClearObsoletePath(const char *origin, int32_t phyPathId,
                                   UIL_OPER_LOG_PARA_T *para);

#endif
