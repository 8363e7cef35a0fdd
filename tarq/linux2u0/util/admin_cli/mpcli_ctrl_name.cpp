// The text that names a controller (target port group) of an array: its reported name, else a
// pair-and-letter text or its plain id, and "-" when it cannot be named.
#include "mpcli_ctrl_name.h"

#include "mpcli_ids.h"
#include "mpi_usr.h"
#include "uil_tpg_query.h"
#include "uil_util.h"
#include "util_bounded.h"

void MPCLI_strFormatControllerId(uint32_t arrayId, uint32_t tpgId, uint32_t flags, char *out,
                                 int32_t size)
{
    if (size <= 0 || memset_s(out, (size_t)size, 0, (size_t)size) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "memset_s failed");
        return;
    }
    UIL_TPG_NAME_T stName;
    if (tpgId > MPCLI_TPG_ID_MAX) {
        UIL_LOG(KLS_LOG_WARN, "Contriller ID {%u} is unnormal!", tpgId);
    } else if (memset_s(&stName, sizeof(stName), 0, sizeof(stName)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "memset_s failed");
    } else if (INTF_UIL_GetTpgName(arrayId, tpgId, &stName) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get tpg number information failed for array id %u, tpg id %u.",
                arrayId, tpgId);
    } else if (stName.szTpgName[0] != '\0') {
        if (memcpy_s(out, (size_t)size, stName.szTpgName, sizeof(stName.szTpgName)) == EOK) {
            return;
        }
        UIL_LOG(KLS_LOG_ERROR, "%s.", "memset_s failed");
    } else {
        const int written =
            (flags & MPCLI_ARRAY_FLAG_TPG_PAIRS) != 0
                ? snprintf_s(out, (size_t)size, (size_t)size - 1, "%d%c", (int)(tpgId / 2),
                             (char)('A' + (tpgId & 1u)))
                : snprintf_s(out, (size_t)size, (size_t)size - 1, "%u", tpgId);
        if (written != -1) {
            return;
        }
        UIL_LOG(KLS_LOG_ERROR, "%s.", "snprintf_s failed");
    }
    /* A cut text may be left behind a failed write: "-" alone stands for the controller. */
    out[0] = '-';
    if (size > 1) {
        out[1] = '\0';
    }
}
