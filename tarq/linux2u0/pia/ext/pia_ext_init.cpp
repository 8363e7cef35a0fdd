// The adapter's start row: the clone road's bio set, caches and worker, the path list and the
// protocol operations, undone in reverse when a step fails and at stop.
#include "kls_print.h"
#include "pia_ext.h"
#include "pia_cmd.h"
#include "pia_protocol.h"

#define KLS_FILE_NO 135

namespace {

struct PIA_INIT_STEP_T {
    MPI_RESULT_E (*pfnInit)();
    void (*pfnFini)();
};

const PIA_INIT_STEP_T g_piaInitSteps[] = {
    {PIA_BioSetInit, PIA_BioSetFini},
    {PIA_CacheInit, PIA_CacheFini},
    {PIA_WorkInit, PIA_WorkFini},
    {INTF_PIA_PathInit, INTF_PIA_PathFini},
    {INTF_PIA_ProtocolInit, INTF_PIA_ProtocolFini},
};
constexpr uint32_t PIA_INIT_STEP_COUNT = sizeof(g_piaInitSteps) / sizeof(g_piaInitSteps[0]);

}  // namespace

MPI_RESULT_E INTF_PIA_ExtInit()
{
    for (uint32_t i = 0; i < PIA_INIT_STEP_COUNT; ++i) {
        const MPI_RESULT_E eRet = g_piaInitSteps[i].pfnInit();
        if (eRet != MPI_RET_OK) {
            for (uint32_t j = i; j > 0; --j) {
                g_piaInitSteps[j - 1].pfnFini();
            }
            return eRet;
        }
    }
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "pia init success.");
    return MPI_RET_OK;
}

void INTF_PIA_ExtFini()
{
    for (uint32_t j = PIA_INIT_STEP_COUNT; j > 0; --j) {
        g_piaInitSteps[j - 1].pfnFini();
    }
}
