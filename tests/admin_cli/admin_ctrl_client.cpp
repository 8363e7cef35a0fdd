// Test client: prints the controller text of one controller as a view of the command line would
// show it, asking the driver behind the control device under VARNEX_ROOT.
// Usage: admin_ctrl_client ARRAY_ID TPG_ID FLAGS
#include <cstdio>
#include <cstdlib>

#include "mpcli_ctrl_name.h"
#include "uil_init.h"
#include "util_uia_ioctl.h"

int main(int argc, char **argv)
{
    if (argc != 4 || UIL_InitLogFilePaths() != 1024 || UIA_OpenCtrlDevice() != 1024) {
        return 2;
    }
    char text[MPCLI_CTRL_NAME_LEN];
    MPCLI_strFormatControllerId(static_cast<uint32_t>(strtoul(argv[1], nullptr, 0)),
                                static_cast<uint32_t>(strtoul(argv[2], nullptr, 0)),
                                static_cast<uint32_t>(strtoul(argv[3], nullptr, 0)), text, sizeof(text));
    std::printf("%s\n", text);
    UIA_CloseCtrlDevice();
    return 0;
}
