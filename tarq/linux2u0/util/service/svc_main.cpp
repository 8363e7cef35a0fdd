// vxService_plus: the management daemon's entry.
#include <sys/resource.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <cstdio>
#include <cstring>

#include "svc.h"

namespace {

int AlreadyRunning()
{
    fputs("vxservice alredy running...\n.", stdout);
    fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    umask(0);
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        fputs("can't get file limit.\n", stdout);
        fflush(stdout);
        return 1;
    }
    /* Arguments are judged while standard output still reaches the caller, and an invalid call
     * takes neither the lock nor the service manager's readiness. */
    const int mode = SERVICE_GetRunMode(argc, argv);
    if (mode == SERVICE_MODE_NONE) {
        fputs("Input params invalid...\n.", stdout);
        fflush(stdout);
        return 1;
    }
    /* A second instance says so to its caller: in ndu mode before detaching (the caller returns
     * at the first fork), and in both modes before the sweep closes standard output. */
    if (mode == SERVICE_MODE_NDU) {
        if (SERVICE_PidFileHeld() != 0) {
            return AlreadyRunning();
        }
        SERVICE_Daemonize();
    }
    if (SERVICE_LockPidFile() != 0) {
        return AlreadyRunning();
    }
    SERVICE_SweepDescriptors(limit.rlim_max);
    (void)sd_notify(0, "READY=1");
    if (mode == SERVICE_MODE_SERVICE) {
        SERVICE_ServiceLoop();
    }
    SERVICE_NduLoop();
}
