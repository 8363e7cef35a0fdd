// devpoke: checks its command line, opens the device (by default the control device), runs the
// command word's handler and ends with its status.
#include "sgp.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "util_bounded.h"

int main(int argc, char *argv[])
{
    char path[SG_DEV_PATH_LEN];
    (void)memset_s(path, sizeof(path), 0, sizeof(path));
    printf("devpeek begin\n");

    if (argc < 2 || argc > 3) {
        printf("%s.\n", "Input Option is not supported.");
        SG_PrintUsage();
        return 1;
    }
    const char *name = SG_DEFAULT_DEVICE;
    if (argc == 3) {
        name = argv[2];
        if (strstr(name, "/dev/") == nullptr) {
            printf("device name must like /dev/*\n");
            SG_PrintUsage();
            return 1;
        }
        if (strlen(name) >= SG_DEV_PATH_LEN) {
            printf("device name is too long\n");
            return 1;
        }
    }
    if (snprintf_s(path, sizeof(path), strlen(name), "%s", name) == -1) {
        printf("%s.\n", "run snprintf_s failed.");
        return 1;
    }

    g_sgDevFd = SG_OpenDevice(path, O_RDWR);
    // The command word is judged only now, so a wrong device name is reported first.
    for (const SG_CMD_T &row : g_sgCmdTable) {
        if (strcmp(argv[1], row.command) == 0) {
            printf("exec command:%s\n", argv[1]);
            const int status = row.handler(g_sgDevFd, nullptr);
            printf("command:%s,iStatus:%d\n", argv[1], status);
            SG_Exit(status);
        }
    }
    printf("Input Option is not supported.\n");
    SG_PrintUsage();
    SG_Exit(1);
}
