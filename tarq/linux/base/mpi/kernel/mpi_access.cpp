// The privilege check of management requests, on the caller's credentials as khost knows them.
#include "khost/context.h"
#include "mpi_access.h"
#include "mpi_ratelimit.h"
#include "vx_escape.h"

bool MPI_CallerIsPrivileged()
{
    return kh::capable(kh::CAP_SYS_ADMIN);
}

MPI_RESULT_E MPI_IoctlCheckAccess(MPI_IOCTL_ACCESS_E enAccess, uint32_t uiCmd, uint32_t uiSubCmd)
{
    if (enAccess == MPI_IOCTL_QUERY || enAccess == MPI_IOCTL_BY_SUBCMD || MPI_CallerIsPrivileged()) {
        return MPI_RET_OK;
    }
    // A caller may repeat a refused request at will: its lines must not flood the kernel log.
    const kh::Task &stTask = kh::current();
    MPI_PRINTK_RATELIMITED(kh::KERN_WARNING,
                           "request {0x%08X} sub-command {%u} of pid {%d} uid {%u} (%s) refused: "
                           "only root may change the driver.",
                           uiCmd, uiSubCmd, static_cast<int>(stTask.pid),
                           static_cast<unsigned>(stTask.uid), VX_ESCN(stTask.comm));
    return MPI_RET_NO_PERMISSION;
}
