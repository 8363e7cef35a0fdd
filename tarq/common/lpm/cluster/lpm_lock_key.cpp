// The host's keys: the host key (configured "pr_key" or the built-in one) and the driver's own
// registration key derived from it, which carries a marker that every host running this driver
// recognises; the key helpers of the cluster locks.
#include <cstdio>
#include <cstring>

#include "bal_convert.h"
#include "kcf.h"
#include "kls_print.h"
#include "lpm_lock_base.h"
#include "vx_conf_keys.h"

// Holds the host key in g_aucPRKey and derives from it the key this driver registers at a device.
// The built-in key is copied in during static initialisation, and LPM_INTF_LockPRKeyInit replaces
// it when a value is configured. A registration key is a hash of the host key followed by a fixed
// marker, interleaved and masked; decoding reverses the last two steps, so a key read back from a
// device can be recognised by its marker. Changing the byte order, the mask or the hash breaks
// this between hosts that run different builds.
#define LPM_LOCK_KEY_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 130, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The three constants of the registration key scheme; every host must use the same ones.
constexpr uint32_t LPM_PR_HASH_INIT = 0x5EC7A11Du;
constexpr uint8_t LPM_PR_KEY_MARKER[4] = {'V', 'X', 'M', 'P'};
constexpr uint32_t LPM_PR_KEY_XOR_MASK = 0xA55AC33Cu;
constexpr uint32_t LPM_PR_GOLDEN_RATIO = 0x9E3779B9u;
constexpr uint32_t LPM_PR_CFG_LEN = 64;
constexpr const char *LPM_PR_KEY_NAME = "pr_key";

// Assembled from single bytes, so the value does not depend on the host's byte order or on the
// alignment of p.
uint32_t LoadLe32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLe32(uint32_t v, uint8_t *p)
{
    for (uint32_t i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The order of the steps and the shift widths are part of the key format. Subtractions wrap modulo
// 2^32, which the unsigned types guarantee.
void Lookup2Mix(uint32_t &a, uint32_t &b, uint32_t &c)
{
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}

// Mask byte of output position i: the mask's most significant byte for 0 and 4, down to the
// least significant one for 3 and 7.
uint8_t MaskByte(uint32_t i)
{
    // For i = 5 the shift is 8 * (3 - 1) = 16, which yields 0x5A.
    return static_cast<uint8_t>(LPM_PR_KEY_XOR_MASK >> (8 * (3 - (i % 4))));
}

struct BuiltInKey {
    BuiltInKey()
    {
        std::memcpy(g_aucPRKey, g_pcKCFPrKeyBuiltIn, LPM_PR_KEY_LEN);
    }
};

}  // namespace

uint8_t g_aucPRKey[LPM_PR_KEY_LEN];
namespace {
BuiltInKey g_stBuiltInKey;
}

// Hashes the eight key bytes as two little-endian words. The swap, together with StoreLe32 in
// LPM_LockBaseGenRPKey, puts the most significant byte of c first: c = 0x11223344 is stored as 11
// 22 33 44.
uint32_t LPM_LockBaseGenHashKey(const uint8_t *pucHostKey)
{
    uint32_t a = LPM_PR_GOLDEN_RATIO + LoadLe32(pucHostKey);
    uint32_t b = LPM_PR_GOLDEN_RATIO + LoadLe32(pucHostKey + 4);
    uint32_t c = LPM_PR_HASH_INIT;
    Lookup2Mix(a, b, c);
    return __builtin_bswap32(c);
}

void LPM_LockBaseEncodePRKey(const uint8_t *pucIn, uint8_t *pucOut)
{
    // Alternates the bytes of both halves, so hash bytes land on even and marker bytes on odd
    // positions. Output byte 1 is 'V' ^ 0x5A = 0x0C. pucIn and pucOut must not overlap, since
    // input bytes are read after output bytes have been written.
    static constexpr uint32_t kOrder[LPM_PR_KEY_LEN] = {0, 4, 1, 5, 2, 6, 3, 7};
    for (uint32_t i = 0; i < LPM_PR_KEY_LEN; ++i) {
        pucOut[i] = static_cast<uint8_t>(pucIn[kOrder[i]] ^ MaskByte(i));
    }
}

void LPM_LockBaseDecodePRKey(const uint8_t *pucIn, uint8_t *pucOut)
{
    // The temporary copy allows pucIn and pucOut to be the same buffer, as the input is fully read
    // before the output is written.
    uint8_t aucPlain[LPM_PR_KEY_LEN];
    for (uint32_t i = 0; i < LPM_PR_KEY_LEN; ++i) {
        aucPlain[i] = static_cast<uint8_t>(pucIn[i] ^ MaskByte(i));
    }
    for (uint32_t i = 0; i < 4; ++i) {
        pucOut[i] = aucPlain[2 * i];
        pucOut[4 + i] = aucPlain[2 * i + 1];
    }
}

void LPM_LockBaseGenRPKey(const uint8_t *pucHostKey, uint8_t *pucKey)
{
    uint8_t aucPlain[LPM_PR_KEY_LEN];
    StoreLe32(LPM_LockBaseGenHashKey(pucHostKey), aucPlain);
    // Bytes 4 to 7 must hold the marker, because LPM_LockBaseIsLPMKey looks for it there after
    // decoding.
    std::memcpy(aucPlain + 4, LPM_PR_KEY_MARKER, sizeof(LPM_PR_KEY_MARKER));
    LPM_LockBaseEncodePRKey(aucPlain, pucKey);
}

// Derived anew on each call, so it follows a later change of g_aucPRKey.
void LPM_LockGetConfigPRKey(uint8_t *pucKey)
{
    LPM_LockBaseGenRPKey(g_aucPRKey, pucKey);
}

// Compares the marker alone, not the hash: it tells that a key has this driver's format, not which
// host registered it.
uint8_t LPM_LockBaseIsLPMKey(const uint8_t *pucKey)
{
    uint8_t aucPlain[LPM_PR_KEY_LEN];
    LPM_LockBaseDecodePRKey(pucKey, aucPlain);
    return std::memcmp(aucPlain + 4, LPM_PR_KEY_MARKER, sizeof(LPM_PR_KEY_MARKER)) == 0 ? 1 : 0;
}

uint32_t LPM_LockBaseCheckLPMPRKeysNum(const uint8_t *pucKeys, uint32_t uiLength)
{
    const uint32_t uiKeys = LPM_LockBaseKeysInAnswer(pucKeys, uiLength);
    uint32_t uiCount = 0;
    for (uint32_t i = 0; i < uiKeys; ++i) {
        // The key list starts after the 8-byte header of the READ KEYS answer, so key 2 is read at
        // offset 8 + 2 * 8 = 24.
        uiCount += LPM_LockBaseIsLPMKey(pucKeys + 8 + i * LPM_PR_KEY_LEN);
    }
    LPM_LOCK_KEY_LOG(KLS_LOG_DEBUG, "LPM PR keys' num is {%u}.", uiCount);
    return uiCount;
}

// Returns 1 when no byte differs from zero, which also holds for a length of 0.
uint8_t LPM_LockBaseCheckServiceCodeIsUnregister(const uint8_t *pucKey, uint32_t uiLength)
{
    for (uint32_t i = 0; i < uiLength; ++i) {
        if (pucKey[i] != 0) {
            return 0;
        }
    }
    return 1;
}

uint64_t LPM_LockBaseCovertKeyToNum(const uint8_t *pucKey)
{
    uint64_t ullNum = 0;
    for (uint32_t i = 0; i < LPM_PR_KEY_LEN; ++i) {
        // The first byte becomes the most significant one: bytes 01 02 up to 08 give
        // 0x0102030405060708.
        ullNum = (ullNum << 8) | pucKey[i];
    }
    char acText[17];
    std::snprintf(acText, sizeof(acText), "%016llx", static_cast<unsigned long long>(ullNum));
    LPM_LOCK_KEY_LOG(KLS_LOG_DEBUG, "PRkey:%s", acText);
    return ullNum;
}

void LPM_LockBaseNumToKey(uint64_t ullNum, uint8_t *pucKey)
{
    for (uint32_t i = 0; i < LPM_PR_KEY_LEN; ++i) {
        // The least significant byte comes first: 0x0102030405060708 is stored as 08 07 down to
        // 01.
        pucKey[i] = static_cast<uint8_t>(ullNum >> (8 * i));
    }
}

// A failed lookup and an empty value end alike: g_aucPRKey keeps the built-in key and the function
// returns without an error, so the log is the sole sign of it.
void LPM_INTF_LockPRKeyInit()
{
    char acValue[LPM_PR_CFG_LEN] = {};
    uint32_t uiLen = 0;
    if (INTF_KCF_CommonLookup(LPM_PR_KEY_NAME, acValue, sizeof(acValue), &uiLen) != MPI_RET_OK ||
        acValue[0] == '\0') {
        LPM_LOCK_KEY_LOG(KLS_LOG_WARN, "lookup {%s} from KCF fail. TARQ will work abnormally at cluster status.",
                         LPM_PR_KEY_NAME);
        LPM_LOCK_KEY_LOG(KLS_LOG_WARN,
                         "{%s} is not set: every host without its own key shares the built-in one.",
                         LPM_PR_KEY_NAME);
        return;
    }
    // The key is a secret: the log tells that it was found, never its value.
    LPM_LOCK_KEY_LOG(KLS_LOG_INFO, "Lookup the parameter {%s} from KCF is {%s}.", LPM_PR_KEY_NAME, "******");
    // This causes a warning and nothing more; the shipped value is still converted and used as the
    // host key.
    if (std::strcmp(acValue, g_pcKCFPrKeyTemplate) == 0) {
        LPM_LOCK_KEY_LOG(KLS_LOG_WARN,
                         "{%s} keeps the shipped value: every host that keeps it shares the key.",
                         LPM_PR_KEY_NAME);
    }
    LPM_LockBaseNumToKey(BAL_PRKeyStringToNumber(acValue), g_aucPRKey);
    LPM_LOCK_KEY_LOG(KLS_LOG_INFO, "Lookup the parameter {%s} from KCF is directly {%s}.", LPM_PR_KEY_NAME,
                     "******");
}

// Gives out the host key itself, not the registration key derived from it, as LPM_PR_KEY_LEN raw
// bytes without a terminator. The pointer refers to the live array, so a later initialisation
// shows through it.
const uint8_t *LPM_GetPRKey()
{
    return g_aucPRKey;
}
