// The SHELL adapter of the base module: the management-request entries of the two driver slots
// and the routing of a control-device request to the online-upgrade handler or a driver.
#ifndef SHELL_BASE_ADAPT_H
#define SHELL_BASE_ADAPT_H

#include <cstdint>

#include "base_intf.h"

MPI_RESULT_E INTF_SHELL_BaseAdptInit();
void INTF_SHELL_BaseAdptFini();
void INTF_SHELL_BaseAdptExtModIntfFuncRegister(uint32_t uiIndex,
                                               const SHELL_BASE_INTF_FUNC_T *pstFunc);
void INTF_SHELL_BaseAdptExtModIntfFuncUnRegister(uint32_t uiIndex);

// The result of the request: the online-upgrade handler's, the selected driver's, or 1031
// when no driver is registered at the selected index.
MPI_RESULT_E INTF_SHELL_BaseAdptExtIoctlDispath(uint32_t uiCmd, uint64_t ullRecord);

#endif
