// What each driver build defines for itself; the in-process tests take those of varnex_b.
#include "mpi_mem.h"
#include "shell_ext_build.h"

const char g_acShellExtModName[] = "varnex_b";
const uint32_t g_uiShellExtBuildChar0 = MPI_BUILD_CHAR_0;
const uint32_t g_uiShellExtBuildChar1 = MPI_BUILD_CHAR_1;
