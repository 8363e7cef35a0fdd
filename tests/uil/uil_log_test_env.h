// Test environment of the library's own logs (operation log, event log): the temporary root of
// uia_test_env.h with short open-loop pauses, file helpers under the root, and GBK conversions so
// that expectations can be written as characters.
#pragma once

#include <iconv.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "uia_test_env.h"
#include "util_waits.h"

namespace uiltest {

// Gives tests of the library's logs their file access and character conversion. Convert runs a
// whole string through iconv, and a failed step marks the test as failed yet still returns what
// was converted so far. LogEnv adds its own retry wait to the base environment and reads or writes
// files below the temporary root.
inline std::string Convert(const std::string &text, const char *to, const char *from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no converter from " << from << " to " << to;
        return "";
    }
    std::string in = text;
    // Three output bytes per input byte cover the worst growth here: a two-byte GBK character
    // becomes three in UTF-8.
    std::string out(in.size() * 3 + 4, '\0');
    char *src = in.data();
    char *dst = out.data();
    size_t left = in.size();
    size_t room = out.size();
    const size_t rc = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    EXPECT_NE(rc, static_cast<size_t>(-1)) << "cannot convert from " << from << ": " << text;
    // iconv lowers room by what it wrote, so the difference is the length of the result.
    out.resize(out.size() - room);
    return out;
}
inline std::string GbkToUtf8(const std::string &gbk) { return Convert(gbk, "UTF-8", "GBK"); }
inline std::string Utf8ToGbk(const std::string &utf8) { return Convert(utf8, "GBK", "UTF-8"); }

class LogEnv : public uiatest::Env {
 protected:
    void SetUp() override
    {
        Env::SetUp();
        UTIL_SetWaitMs(UTIL_WAIT_FILE_OPEN_RETRY, 1);
    }
    void TearDown() override
    {
        UTIL_SetWaitMs(UTIL_WAIT_FILE_OPEN_RETRY, 0);
        Env::TearDown();
    }
    // A file that cannot be opened reads as empty text, the same as an empty one.
    std::string Read(const std::string &literal) const
    {
        std::ifstream in(Under(literal), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void Write(const std::string &literal, const std::string &content) const
    {
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before the caller goes on.
        std::ofstream(Under(literal), std::ios::binary | std::ios::trunc) << content;
    }
    std::vector<std::string> FileLines(const std::string &literal) const
    {
        std::istringstream in(Read(literal));
        std::vector<std::string> out;
        // A closing line end adds no empty last entry.
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::vector<std::string> Bodies() const
    {
        std::vector<std::string> out;
        for (const uiatest::TraceLine &l : Lines()) out.push_back(l.body);
        return out;
    }
};

}  // namespace uiltest
