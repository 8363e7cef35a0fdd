// A scripted vlun manager for the attach tests: a creation answers at once with the scripted
// result (without a vlun, so no members to list), a removal completes at once; and a path test
// that every path answers, and the scripted hold-on answer when a disk loses its last path. Linked over the real vlun manager, probe and hold-on.
#pragma once

#include <cstdint>

#include "mpi_result.h"

struct ATTACH_VLUN_SCRIPT_T {
    MPI_RESULT_E eCreateReturn;  // what the creation returns
    uint32_t uiDoneResult;       // the completion's result (none when the return is a refusal)
    uint32_t uiCreateCalls;
    int32_t iVlunCount;          // the number of vluns the manager reports
    const char *pcVlunSn;        // the LUN serial number of the one vlun a lookup finds; null: none
    uint32_t uiAttachStatus;     // the vlun manager's attach state answer; 0: idle (11)
};
extern ATTACH_VLUN_SCRIPT_T g_stAttachVLun;
// What the hold-on answers a disk that lost its last path: 1 keeps it (held), 0 lets it go.
extern uint8_t g_ucAttachHoldOnStarts;
