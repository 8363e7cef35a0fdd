// The logical paths of one disk: the record of one logical path, named by the disk id and the id
// of its physical path, the caller-owned list of all of them in ascending path id, and the
// numbers of the path io-state names.
#ifndef UIL_LOGIC_PATH_H
#define UIL_LOGIC_PATH_H

#include <stdint.h>

#include "mpi_usr.h"
#include "uil_path_info.h"

/* A disk without a readable logical path. */
#define UIL_PATH_LIST_EMPTY 18

/* 1024; 1030 without a record; the request's result (1031), the record then untouched. */
int32_t INTF_UIL_GetPathInfo(uint32_t diskId, uint32_t pathId, uint32_t reserved,
                             UIL_PATH_INFO_T *info);
/* Appends one zero-filled UIL_PATH_INFO_T per readable logical path behind what the initialised
 * head holds (a path that cannot be read is left out): 1024; 18 when the list is empty; the id
 * list's failure code; 1037, the whole list then released. Followed by INTF_UIL_EnumeratePathEnd
 * whatever it returned. */
int32_t UIL_EnumeratePathStart(uint32_t diskId, UIL_LIST_HEAD_T *head);
void INTF_UIL_EnumeratePathEnd(UIL_LIST_HEAD_T *head);

/* Exactly one of the nine names VXIOC_PATH_IO_NORMAL (19) to VXIOC_PATH_IO_POTENTIAL_FAULT (27):
 * 1024; 1026 for another name or a missing argument (the number then 0 when it can be written). */
MPI_RESULT_E UIL_PathSzIostateToUInt(const char *name, uint32_t *state);

#endif
