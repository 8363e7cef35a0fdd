// The process-wide column widths of the command line's tables; only the command thread uses them.
#include "mpcli_table_width.h"

namespace {

// Keeps four independent widths that start at 0 and hold the last value set, so whoever prints a
// head must store a width before rows read it. MPCLI_UpdateColumnWidth touches none of them; it
// raises a width owned by its caller.
uint32_t g_mpcliTableWidth = 0;
uint32_t g_mpcliVlunIdColWidth = 0;
uint32_t g_mpcliDiskNameColWidth = 0;
uint32_t g_mpcliPathIdColWidth = 0;

}  // namespace

void MPCLI_SetTableWidth(uint32_t width)
{
    g_mpcliTableWidth = width;
}

uint32_t MPCLI_GetTableWidth(void)
{
    return g_mpcliTableWidth;
}

void MPCLI_SetVlunIdColWidth(uint32_t width)
{
    g_mpcliVlunIdColWidth = width;
}

uint32_t MPCLI_GetVlunIdColWidth(void)
{
    return g_mpcliVlunIdColWidth;
}

void MPCLI_SetDiskNameColWidth(uint32_t width)
{
    g_mpcliDiskNameColWidth = width;
}

uint32_t MPCLI_GetDiskNameColWidth(void)
{
    return g_mpcliDiskNameColWidth;
}

void MPCLI_SetPathIdColWidth(uint32_t width)
{
    g_mpcliPathIdColWidth = width;
}

uint32_t MPCLI_GetPathIdColWidth(void)
{
    return g_mpcliPathIdColWidth;
}

// Never lowers the width: 8 with length 12 and minimum 10 becomes 12, while 8 with length 5 and
// minimum 10 becomes 10.
void MPCLI_UpdateColumnWidth(uint32_t *width, uint32_t length, uint32_t minimum)
{
    if (width == nullptr) {
        return;
    }
    if (length > *width) {
        *width = length;
    }
    if (minimum > *width) {
        *width = minimum;
    }
}
