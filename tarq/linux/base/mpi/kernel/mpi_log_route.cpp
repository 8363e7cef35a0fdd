// The log route of the platform layer, chosen per module build:
//  - MPI_LOG_ROUTE_KERNEL (base module): the kernel log at the matching level, without the
//    function/line prefix; DEBUG messages are dropped.
//  - MPI_LOG_ROUTE_KLS (driver module): the driver's log service, as a line of the driver log.
//  - otherwise (in-process tests): the kernel log at debug level with the prefix.
#include <cstdarg>
#include <cstdio>

#include "khost/log.h"
#include "mpi_log.h"
#if defined(MPI_LOG_ROUTE_KLS)
#include "kls_print.h"
#endif

namespace {

constexpr size_t MPI_LOG_TEXT_MAX = 512;

#if defined(MPI_LOG_ROUTE_KERNEL)
int MPI_LogKernelLevel(uint32_t uiLevel)
{
    switch (uiLevel) {
        case KLS_LOG_INFO:
            return kh::KERN_INFO;
        case KLS_LOG_WARN:
            return kh::KERN_WARNING;
        case KLS_LOG_ERROR:
            return kh::KERN_ERR;
        case KLS_LOG_FATAL:
            return kh::KERN_CRIT;
        default:
            return -1;
    }
}
#elif !defined(MPI_LOG_ROUTE_KLS)
void MPI_LogPrefixedDebug(uint32_t uiLine, const char *pcFunc, const char *pcFormat, va_list ap)
{
    char acText[MPI_LOG_TEXT_MAX];
    int iUsed = snprintf(acText, sizeof(acText), "[%s][%u]", pcFunc, uiLine);
    if (iUsed < 0) {
        return;
    }
    if (static_cast<size_t>(iUsed) < sizeof(acText)) {
        kh::vsnprintf_kernel(acText + iUsed, sizeof(acText) - static_cast<size_t>(iUsed), pcFormat, ap);
    }
    kh::printk(kh::KERN_DEBUG, "%s", acText);
}
#endif

}  // namespace

void MPI_LogRoute(uint32_t uiModule, uint32_t uiFileNo, uint32_t uiLine, uint32_t uiLevel,
                  const char *pcFunc, const char *pcFormat, ...)
{
    if (uiModule >= KLS_MOD_BUTT || pcFormat == nullptr) {
        return;
    }
    va_list ap;
    va_start(ap, pcFormat);
#if defined(MPI_LOG_ROUTE_KERNEL)
    (void)uiFileNo;
    (void)uiLine;
    (void)pcFunc;
    int iKernLevel = MPI_LogKernelLevel(uiLevel);
    if (iKernLevel >= 0) {
        kh::vprintk(iKernLevel, pcFormat, ap);
    }
#elif defined(MPI_LOG_ROUTE_KLS)
    KLS_VLogPrint(uiModule, uiFileNo, uiLine, uiLevel, pcFunc, pcFormat, ap);
#else
    (void)uiFileNo;
    (void)uiLevel;
    MPI_LogPrefixedDebug(uiLine, pcFunc != nullptr ? pcFunc : "", pcFormat, ap);
#endif
    va_end(ap);
}
