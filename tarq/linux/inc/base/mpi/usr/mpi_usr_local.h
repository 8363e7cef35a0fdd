// Helpers every user-space source unit carries as its own copies: the log and configuration file
// paths, the user-space atomic read, the local time text and the zero stub. They are static
// inline, so each unit that includes this header keeps its own static buffers.
#ifndef MPI_USR_LOCAL_H
#define MPI_USR_LOCAL_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "util_bounded.h"

#define MPI_FILE_PATH_LEN 120
#define MPI_FILE_TYPE_LOG 2 /* "/opt/Varnex_NVMe/log/" */
#define MPI_FILE_TYPE_ETC 5 /* "/etc/Varnex_NVMe/" */
#define MPI_FILE_DIR_LOG "/opt/Varnex_NVMe/log/"
#define MPI_FILE_DIR_ETC "/etc/Varnex_NVMe/"

#define MPI_USR_ATOMIC_MAGIC 0xBEEFu
#define MPI_USR_ATOMIC_DESTROYED 0xFFFF4110u /* the complement of the live magic */
#define MPI_USR_ATOMIC_READ_LINE 76          /* the site the panic texts name */

/* A user-space atomic: a value behind a mutex, valid while its magic is MPI_USR_ATOMIC_MAGIC. */
typedef struct {
    pthread_mutex_t stLock;
    int64_t llValue;
    uint32_t uiMagic;
} MPI_USR_ATOMIC_T;

/* The literal path of name in the directory of type (2 log, 5 configuration), in a buffer of the
 * including unit; NULL, with the buffer emptied, for another type or a name that does not fit.
 * Callers open the path through the root resolver. */
static inline char *MPI_GetFilePathByType(uint32_t type, const char *name)
{
    static char s_acPath[MPI_FILE_PATH_LEN];
    const char *dir = type == MPI_FILE_TYPE_LOG   ? MPI_FILE_DIR_LOG
                      : type == MPI_FILE_TYPE_ETC ? MPI_FILE_DIR_ETC
                                                  : NULL;
    if (dir == NULL || strcpy_s(s_acPath, sizeof(s_acPath), dir) != EOK ||
        strcat_s(s_acPath, sizeof(s_acPath), name) != EOK) {
        s_acPath[0] = '\0';
        return NULL;
    }
    return s_acPath;
}

static inline int MPI_ReturnZeroStub(void)
{
    return 0;
}

/* The value of a live atomic. Reading one that was never set up or was destroyed is a fault of
 * the program: it says which and ends the process. */
static inline int64_t MPI_AtomicRead(MPI_USR_ATOMIC_T *atomic)
{
    if (atomic->uiMagic == MPI_USR_ATOMIC_MAGIC) {
        (void)pthread_mutex_lock(&atomic->stLock);
        int64_t value = atomic->llValue;
        (void)pthread_mutex_unlock(&atomic->stLock);
        return value;
    }
    if (atomic->uiMagic == MPI_USR_ATOMIC_DESTROYED) {
        (void)printf("*** Atomic %p is destroyed twice on file \"%s\" function \"%s\" line %d.\n",
                     (void *)atomic, __FILE__, "MPI_AtomicRead", MPI_USR_ATOMIC_READ_LINE);
    } else {
        (void)printf("*** Atomic %p is not initialized on file \"%s\" function \"%s\" line %d.\n",
                     (void *)atomic, __FILE__, "MPI_AtomicRead", MPI_USR_ATOMIC_READ_LINE);
    }
    (void)printf("*** System panic at file \"%s\" function \"%s\" line %d.\n", __FILE__,
                 "MPI_AtomicRead", MPI_USR_ATOMIC_READ_LINE);
    (void)fflush(stdout);
    exit(-1);
}

/* asctime() of the local time now, or an empty text when it cannot be had. */
static inline const char *MPI_GetAscTimeText(void)
{
    static char s_acEmpty[1];
    time_t now = time(NULL);
    struct tm *local = localtime(&now);
    if (local == NULL) {
        return s_acEmpty;
    }
    const char *text = asctime(local);
    return text != NULL ? text : s_acEmpty;
}

#endif
