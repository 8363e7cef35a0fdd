// Least form of the array attach stamp (see lpm_alarm_pending.h).
#include "lpm_alarm_pending.h"

#include "lpm_topology.h"

