// Short bounded copies (plain and inline variants) and the library's formatted writer against
// the C library's snprintf.
#include "util_bounded.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// The copy routine is a template argument, not a runtime pointer, so each instantiation names its
// callee at compile time and an inline variant can really be inlined.
template <int (*Copy)(void *, size_t, const void *, size_t)>
void BM_ShortCopy(benchmark::State &state)
{
    alignas(8) char src[64] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";
    alignas(8) char dest[64];
    // The largest argument, 64, fills dest exactly and reads all of src: 63 characters and the
    // terminator.
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Copy(dest, sizeof(dest), src, count));
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_ShortCopy, memcpy_s)->Arg(4)->Arg(16)->Arg(40)->Arg(64);
BENCHMARK_TEMPLATE(BM_ShortCopy, memcpy_s_fixed)->Arg(4)->Arg(16)->Arg(40)->Arg(64);

void BM_SnprintfS(benchmark::State &state)
{
    char buf[128];
    for (auto _ : state) {
        // The limit of 127 leaves room for the terminator. The text, "rport-3:0-12 online
        // 0x0000beef", has 30 characters, so truncation is not timed.
        benchmark::DoNotOptimize(
            snprintf_s(buf, sizeof(buf), sizeof(buf) - 1, "rport-%d:%d-%d %s 0x%08x", 3, 0, 12, "online", 0xBEEFu));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnprintfS);

void BM_Snprintf(benchmark::State &state)
{
    char buf[128];
    for (auto _ : state) {
        // Same format and arguments as BM_SnprintfS, so the two rates compare directly.
        benchmark::DoNotOptimize(
            std::snprintf(buf, sizeof(buf), "rport-%d:%d-%d %s 0x%08x", 3, 0, 12, "online", 0xBEEFu));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Snprintf);

} // namespace
