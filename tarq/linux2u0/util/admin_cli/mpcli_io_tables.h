// The screen tables of "show io_count" and "show io_latency": per path of one vlun or per vlun,
// with column widths measured from the whole list by the head printer.
#ifndef MPCLI_IO_TABLES_H
#define MPCLI_IO_TABLES_H

#include "uil_io_reliability.h"
#include "uil_util.h"

#define MPCLI_IO_CELL_LEN 384

/* Head printers: measure the list, store the widths and the table width, print the top rule and
 * the header line. An empty list prints nothing and keeps the stored widths. */
void MPCLI_PrintIoCountByVlunHead(UIL_LIST_HEAD_T *head);
void MPCLI_PrintIoCountHead(UIL_LIST_HEAD_T *head);
void MPCLI_PrintIoLatencyByVlunHead(UIL_LIST_HEAD_T *head);
void MPCLI_PrintIoLatencyHead(UIL_LIST_HEAD_T *head);
/* Row printers: one node as one line in the widths its view's head stored. */
void MPCLI_PrintIoCountByVlun(UIL_IO_RELIABILITY_INFO_T *node);
void MPCLI_PrintIoCount(UIL_IO_RELIABILITY_INFO_T *node);
void MPCLI_PrintIoLatencyByVlun(UIL_IO_RELIABILITY_INFO_T *node);
void MPCLI_PrintIoLatency(UIL_IO_RELIABILITY_INFO_T *node);

#endif
