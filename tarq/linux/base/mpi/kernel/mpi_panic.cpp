// The platform's stop of the kernel on memory corruption or a broken magic number.
#include "khost/log.h"
#include "mpi_base.h"

void MPI_SystemPanic(const char *pcFile, const char *pcFunc, uint32_t uiLine)
{
    kh::panic("*** System panic at file \"%s\" function \"%s\" line %d.\n", pcFile, pcFunc,
              static_cast<int>(uiLine));
}
