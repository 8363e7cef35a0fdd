// Module references through khost: the caller's module is the one this platform layer is linked
// into.
#include "khost/module.h"
#include "mpi_base.h"
#include "mpi_module.h"

uint8_t MPI_TryModuleGet()
{
    return kh::try_module_get() ? MPI_TRUE : MPI_FALSE;
}

void MPI_ModulePut()
{
    kh::module_put();
}
