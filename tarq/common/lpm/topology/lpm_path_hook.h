// The path manager's instance of the adapter's path hook record.
#ifndef LPM_PATH_HOOK_H
#define LPM_PATH_HOOK_H

#include "pia_path_hook.h"

extern const PIA_PATH_HOOK_DRIVER_T g_stMpPathHookDriver;
const PIA_PATH_HOOK_DRIVER_T *INTF_LPM_GetPathHookDriver();

#endif
