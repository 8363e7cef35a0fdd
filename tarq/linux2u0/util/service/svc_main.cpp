// vxService_plus: the management daemon's entry.
#include <sys/resource.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <cstdio>
#include <cstring>

#include "svc.h"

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
    if (mode == SERVICE_MODE_NDU) {
        SERVICE_Daemonize();
    }
    SERVICE_SweepDescriptors(limit.rlim_max);
    if (SERVICE_LockPidFile() != 0) {
        fputs("vxservice alredy running...\n.", stdout);
        fflush(stdout);
        return 0;
    }
    (void)sd_notify(0, "READY=1");
    if (mode == SERVICE_MODE_SERVICE) {
        SERVICE_ServiceLoop();
    }
    SERVICE_NduLoop();
}
