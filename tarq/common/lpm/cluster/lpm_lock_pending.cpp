// The cluster locks need nothing beyond the built parts today; see lpm_lock_pending.h.
#include "lpm_lock_pending.h"
