// Whether a file of the installation exists.
#include "uil_file_exist.h"

#include <unistd.h>

#include <string>

#include "mpi_usr.h"
#include "vx_escape.h"
#include "vx_root.h"

bool INTF_UIL_FileIsExisted(const char *path)
{
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return false;
    }
    const std::string real = vxroot::path(path);
    if (!real.empty() && access(real.c_str(), F_OK) == 0) {
        return true;
    }
    UIL_LOG(KLS_LOG_INFO, "The file {%s} is not existed.", VX_ESC(path));
    return false;
}
