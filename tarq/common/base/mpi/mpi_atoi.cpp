// Decimal parsing with wrap-around in the result's width, computed in unsigned arithmetic.
#include <type_traits>

#include "mpi_thread.h"

namespace {

// Null or digitless text gives 0. Only leading spaces are skipped, and parsing ends at the first
// non-digit, so "12ab" gives 12.
template <class T>
T MPI_ParseDecimal(const char *pcText)
{
    using U = std::make_unsigned_t<T>;
    if (pcText == nullptr) {
        return 0;
    }
    const char *pc = pcText;
    while (*pc == ' ') {
        ++pc;
    }
    bool bNegative = false;
    if (*pc == '+' || *pc == '-') {
        bNegative = (*pc == '-');
        ++pc;
    }
    U uValue = 0;
    for (; *pc >= '0' && *pc <= '9'; ++pc) {
        // Excess digits wrap: as int32_t, "4294967297" gives 1.
        uValue = static_cast<U>(uValue * 10u + static_cast<U>(*pc - '0'));
    }
    if (bNegative) {
        // Unsigned negation also reaches the minimum: "-2147483648" keeps 0x80000000, which the
        // cast makes INT32_MIN.
        uValue = static_cast<U>(0u - uValue);
    }
    return static_cast<T>(uValue);
}

}  // namespace

int32_t MPI_atoi(const char *pcText)
{
    return MPI_ParseDecimal<int32_t>(pcText);
}

int64_t MPI_atol(const char *pcText)
{
    return MPI_ParseDecimal<int64_t>(pcText);
}
