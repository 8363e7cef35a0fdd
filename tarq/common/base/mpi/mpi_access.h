// Who may send a management request: queries go to anyone the device node lets in, changes only
// to a privileged caller, as a driver asks the kernel before a request that changes state. Every
// table of requests says of each row which it is.
#ifndef MPI_ACCESS_H
#define MPI_ACCESS_H

#include <cstdint>

#include "mpi_base.h"

enum MPI_IOCTL_ACCESS_E : uint32_t {
    MPI_IOCTL_ACCESS_UNSET = 0,   // a row that says nothing: never registered, refused as a change
    MPI_IOCTL_QUERY = 1,          // reads only
    MPI_IOCTL_CHANGE = 2,         // changes a setting, a state or the topology, or starts an action
    MPI_IOCTL_BY_SUBCMD = 3,      // a request whose sub-command table says it per sub-command
};

// 1024 when the task the request acts for may send a request of this kind. Otherwise 1069, with
// one kernel-log line (rate-limited) naming the command code, the sub-command (0 for none) and
// the caller's uid and pid. A row that says nothing counts as a change; a multiplexed request is
// judged by its sub-command's row, not here (1024).
MPI_RESULT_E MPI_IoctlCheckAccess(MPI_IOCTL_ACCESS_E enAccess, uint32_t uiCmd, uint32_t uiSubCmd);

// Whether the caller holds the administration privilege.
bool MPI_CallerIsPrivileged();

#endif
