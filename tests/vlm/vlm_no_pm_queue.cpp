// For the vlun manager's tests without a path manager: the vlun manager runs aggregate
// transitions on the path manager's work queue, and without a queue they are not run.
#include "lpm_pm.h"

USI_WORKQUEUE_T *INTF_LPM_GetPathManagerWkq()
{
    return nullptr;
}
