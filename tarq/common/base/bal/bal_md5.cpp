// MD5 message digest: standard initial state and padding, little-endian length and digest.
#include <cstring>

#include "bal_digest.h"

// Computes MD5 over input that may arrive in pieces of different lengths. A context goes through
// BAL_MD5Starts, then BAL_MD5Update as often as needed, then BAL_MD5Finish, which pads through the
// same update path and writes the digest. The context carries the four state words, a 64-bit byte
// count split over two words, and a buffer for input that does not yet fill a 64-byte block. The
// low six bits of the count double as the fill level of that buffer, so the two must change
// together.
const uint8_t g_md5Padding[64] = {0x80};

namespace {

// n must be 1 to 31, because a shift by 32 is undefined. The step tables use 4 to 23.
inline uint32_t BAL_Md5Rotl(uint32_t x, uint32_t n)
{
    return (x << n) | (x >> (32 - n));
}

// Assembling the word from bytes gives the same result on hosts of either byte order and puts no
// alignment demand on the input.
inline uint32_t BAL_GetU32Le(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void BAL_PutU32Le(uint32_t v, uint8_t *p)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

struct BAL_MD5_STEP_T {
    uint8_t ucWord;   // index of the message word
    uint8_t ucShift;  // left rotation
    uint32_t uiConst; // additive constant
};

// Rounds one to four, sixteen steps each (RFC 1321, section 3.4).
constexpr BAL_MD5_STEP_T g_astMd5Round1[16] = {
    {0, 7, 0xd76aa478},  {1, 12, 0xe8c7b756},  {2, 17, 0x242070db},  {3, 22, 0xc1bdceee},
    {4, 7, 0xf57c0faf},  {5, 12, 0x4787c62a},  {6, 17, 0xa8304613},  {7, 22, 0xfd469501},
    {8, 7, 0x698098d8},  {9, 12, 0x8b44f7af},  {10, 17, 0xffff5bb1}, {11, 22, 0x895cd7be},
    {12, 7, 0x6b901122}, {13, 12, 0xfd987193}, {14, 17, 0xa679438e}, {15, 22, 0x49b40821}};
constexpr BAL_MD5_STEP_T g_astMd5Round2[16] = {
    {1, 5, 0xf61e2562},  {6, 9, 0xc040b340},   {11, 14, 0x265e5a51}, {0, 20, 0xe9b6c7aa},
    {5, 5, 0xd62f105d},  {10, 9, 0x02441453},  {15, 14, 0xd8a1e681}, {4, 20, 0xe7d3fbc8},
    {9, 5, 0x21e1cde6},  {14, 9, 0xc33707d6},  {3, 14, 0xf4d50d87},  {8, 20, 0x455a14ed},
    {13, 5, 0xa9e3e905}, {2, 9, 0xfcefa3f8},   {7, 14, 0x676f02d9},  {12, 20, 0x8d2a4c8a}};
constexpr BAL_MD5_STEP_T g_astMd5Round3[16] = {
    {5, 4, 0xfffa3942},  {8, 11, 0x8771f681},  {11, 16, 0x6d9d6122}, {14, 23, 0xfde5380c},
    {1, 4, 0xa4beea44},  {4, 11, 0x4bdecfa9},  {7, 16, 0xf6bb4b60},  {10, 23, 0xbebfbc70},
    {13, 4, 0x289b7ec6}, {0, 11, 0xeaa127fa},  {3, 16, 0xd4ef3085},  {6, 23, 0x04881d05},
    {9, 4, 0xd9d4d039},  {12, 11, 0xe6db99e5}, {15, 16, 0x1fa27cf8}, {2, 23, 0xc4ac5665}};
constexpr BAL_MD5_STEP_T g_astMd5Round4[16] = {
    {0, 6, 0xf4292244},  {7, 10, 0x432aff97},  {14, 15, 0xab9423a7}, {5, 21, 0xfc93a039},
    {12, 6, 0x655b59c3}, {3, 10, 0x8f0ccc92},  {10, 15, 0xffeff47d}, {1, 21, 0x85845dd1},
    {8, 6, 0x6fa87e4f},  {15, 10, 0xfe2ce6e0}, {6, 15, 0xa3014314},  {13, 21, 0x4e0811a1},
    {4, 6, 0xf7537e82},  {11, 10, 0xbd3af235}, {2, 15, 0x2ad7d2bb},  {9, 21, 0xeb86d391}};

// One round: the state words rotate through a, b, c, d after every step.
template <class F>
void BAL_Md5Round(uint32_t auiState[4], const uint32_t auiWords[16], const BAL_MD5_STEP_T *pstSteps,
                  F fnMix)
{
    uint32_t a = auiState[0];
    uint32_t b = auiState[1];
    uint32_t c = auiState[2];
    uint32_t d = auiState[3];
    for (uint32_t i = 0; i < 16; ++i) {
        const BAL_MD5_STEP_T &stStep = pstSteps[i];
        // All additions wrap modulo 2^32, as the algorithm requires. Only one state word gets a
        // new value per step; the other three just move on by one place.
        uint32_t uiNew = b + BAL_Md5Rotl(a + fnMix(b, c, d) + auiWords[stStep.ucWord] +
                                             stStep.uiConst,
                                         stStep.ucShift);
        a = d;
        d = c;
        c = b;
        b = uiNew;
    }
    // Sixteen steps are four full turns of the four words, so each one is back in its own place
    // for the next round.
    auiState[0] = a;
    auiState[1] = b;
    auiState[2] = c;
    auiState[3] = d;
}

void BAL_Md5ProcessFirst(uint32_t auiState[4], const uint32_t auiWords[16])
{
    BAL_Md5Round(auiState, auiWords, g_astMd5Round1,
                 [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); });
}

void BAL_Md5ProcessSecond(uint32_t auiState[4], const uint32_t auiWords[16])
{
    BAL_Md5Round(auiState, auiWords, g_astMd5Round2,
                 [](uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); });
}

void BAL_Md5ProcessThird(uint32_t auiState[4], const uint32_t auiWords[16])
{
    BAL_Md5Round(auiState, auiWords, g_astMd5Round3,
                 [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; });
}

void BAL_Md5ProcessFourth(uint32_t auiState[4], const uint32_t auiWords[16])
{
    BAL_Md5Round(auiState, auiWords, g_astMd5Round4,
                 [](uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); });
}

}  // namespace

void BAL_MD5Starts(BAL_MD5_CONTEXT_T *pstCtx)
{
    if (pstCtx == nullptr) {
        return;
    }
    pstCtx->auiTotal[0] = 0;
    pstCtx->auiTotal[1] = 0;
    pstCtx->auiState[0] = 0x67452301;
    pstCtx->auiState[1] = 0xEFCDAB89;
    pstCtx->auiState[2] = 0x98BADCFE;
    pstCtx->auiState[3] = 0x10325476;
}

void BAL_Md5Process(BAL_MD5_CONTEXT_T *pstCtx, const uint8_t aucBlock[64])
{
    uint32_t auiWords[16];
    for (uint32_t i = 0; i < 16; ++i) {
        auiWords[i] = BAL_GetU32Le(aucBlock + 4 * i);
    }
    // The rounds run on a copy because the state from before the block is added to their result
    // afterwards.
    uint32_t auiWork[4] = {pstCtx->auiState[0], pstCtx->auiState[1], pstCtx->auiState[2],
                           pstCtx->auiState[3]};
    BAL_Md5ProcessFirst(auiWork, auiWords);
    BAL_Md5ProcessSecond(auiWork, auiWords);
    BAL_Md5ProcessThird(auiWork, auiWords);
    BAL_Md5ProcessFourth(auiWork, auiWords);
    for (uint32_t i = 0; i < 4; ++i) {
        pstCtx->auiState[i] += auiWork[i];
    }
}

void BAL_MD5Update(BAL_MD5_CONTEXT_T *pstCtx, const uint8_t *pucInput, uint32_t uiLength)
{
    if (pstCtx == nullptr || pucInput == nullptr || uiLength == 0) {
        return;
    }
    uint32_t uiFill = pstCtx->auiTotal[0] & 0x3F;
    pstCtx->auiTotal[0] += uiLength;
    // An unsigned sum smaller than what was added has wrapped, so the carry goes into the high
    // word.
    if (pstCtx->auiTotal[0] < uiLength) {
        pstCtx->auiTotal[1]++;
    }
    uint32_t uiRoom = 64 - uiFill;
    // Completes a partly filled buffer first. With 60 bytes held and 10 arriving, 4 fill the block
    // and the other 6 start the next one at offset 0.
    if (uiFill != 0 && uiLength >= uiRoom) {
        std::memcpy(pstCtx->aucBuffer + uiFill, pucInput, uiRoom);
        BAL_Md5Process(pstCtx, pstCtx->aucBuffer);
        pucInput += uiRoom;
        uiLength -= uiRoom;
        uiFill = 0;
    }
    // Whole blocks are hashed straight from the input without passing through the buffer.
    while (uiLength >= 64) {
        BAL_Md5Process(pstCtx, pucInput);
        pucInput += 64;
        uiLength -= 64;
    }
    // If the buffer was not completed above, uiFill still points behind the bytes it holds, so the
    // new ones are appended.
    if (uiLength > 0) {
        std::memcpy(pstCtx->aucBuffer + uiFill, pucInput, uiLength);
    }
}

void BAL_MD5Finish(BAL_MD5_CONTEXT_T *pstCtx, uint8_t aucDigest[16])
{
    if (pstCtx == nullptr || aucDigest == nullptr) {
        return;
    }
    // The length in bits must be taken before the padding, since BAL_MD5Update counts padding
    // bytes too. Multiplying by 8 moves the top three bits of the low word into the high one.
    uint32_t uiHigh = (pstCtx->auiTotal[0] >> 29) | (pstCtx->auiTotal[1] << 3);
    uint32_t uiLow = pstCtx->auiTotal[0] << 3;
    uint8_t aucBits[8];
    BAL_PutU32Le(uiLow, aucBits);
    BAL_PutU32Le(uiHigh, aucBits + 4);

    uint32_t uiFill = pstCtx->auiTotal[0] & 0x3F;
    // Pads to 56 modulo 64, leaving eight bytes for the length. A fill of 55 takes 1 byte; a fill
    // of 56 takes 64 and runs into another block. At least one byte is added, and never more than
    // g_md5Padding holds.
    uint32_t uiPad = (uiFill < 56) ? (56 - uiFill) : (120 - uiFill);
    BAL_MD5Update(pstCtx, g_md5Padding, uiPad);
    // These eight bytes complete the last block, so the state is final once this call returns.
    BAL_MD5Update(pstCtx, aucBits, sizeof(aucBits));
    for (uint32_t i = 0; i < 4; ++i) {
        BAL_PutU32Le(pstCtx->auiState[i], aucDigest + 4 * i);
    }
}
