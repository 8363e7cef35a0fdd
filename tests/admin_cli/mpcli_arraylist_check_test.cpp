// The support-array list parameter checks: finding parameters in one word, quote removal, the
// checks of the set and of each value, each with its message.
#include <gmock/gmock.h>

#include <cstring>

#include "mpcli_arraylist_check.h"
#include "mpcli_test_env.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::Output;

// Calls the parsing and checking functions directly and compares the result, the counts and the
// exact screen message. Quote splitting goes through Pieces, which joins the parser and the quote
// removal; the other tests call the set checks, the trimming and the value check one at a time.
// Output captures what is printed while the lambda stores the result in a local, so both can be
// compared. Trimming and quote removal edit text in place, so their inputs are writable strings or
// arrays, not literals.
class MpcliArraylist : public CliEnv {
 protected:
    // Splits text as the command does: pieces ended at the blank before the next start, quotes
    // removed.
    std::vector<std::string> Pieces(const std::string &text, bool *ok)
    {
        // The entries of params point into buf_, so the text must stay put until the pieces are
        // copied out. The returned strings are copies and outlive the next call.
        buf_ = text;
        char *params[3] = {nullptr};
        // Goes in as the room in params and comes back as the number of pieces found.
        uint32_t count = 3;
        *ok = MPCLI_ArraylistParseCliInput(buf_.data(), params, &count);
        std::vector<std::string> out;
        if (!*ok) return out;
        // For "vendor=a product=x" the second start lies 9 characters after the first, so the
        // piece is "vendor=a " and loses its blank below. The last piece has no next start and
        // runs to the terminator.
        for (uint32_t i = 0; i < count; ++i) {
            std::string piece = i + 1 < count ? std::string(params[i], params[i + 1] - params[i])
                                              : std::string(params[i]);
            while (!piece.empty() && piece.back() == ' ') piece.pop_back();
            MPCLI_StripQuotes(piece.data());
            // The quote removal shortens the text but not piece.size(). Copying from c_str() stops
            // at the new terminator, so no leftover characters reach the result.
            out.push_back(piece.c_str());
        }
        return out;
    }
    std::string buf_;
};

TEST_F(MpcliArraylist, FindingParametersAndRemovingQuotes)
{
    bool ok = false;
    EXPECT_THAT(Pieces("vendor=\"a b\" product=x", &ok), ::testing::ElementsAre("vendor=a b", "product=x"));
    EXPECT_TRUE(ok);
    // The parser sees a backslash and a quote after the a. The escaped quote must not open a
    // quoted section, or the blank before product would no longer split; it stays as a plain
    // quote.
    EXPECT_THAT(Pieces("vendor=a\\\"b product=x", &ok), ::testing::ElementsAre("vendor=a\"b", "product=x"));
    // Inside a quoted section an escaped quote must not close it, so the blank after it still
    // belongs to the value.
    EXPECT_THAT(Pieces("vendor=\"a \\\" b\" product=x", &ok),
                ::testing::ElementsAre("vendor=a \" b", "product=x"));
    // The start of the text counts as a start even when it is blank, so leading blanks give an
    // empty first piece and a count of 2.
    EXPECT_THAT(Pieces("  vendor=a", &ok), ::testing::ElementsAre("", "vendor=a"));
    // Four parameters do not fit the three entries. Pieces then returns before it reads params.
    EXPECT_EQ(Output([&] { Pieces("vendor=a product=b driver=c x=d", &ok); }),
              "Error: Invalid input, error param number.\n");
    EXPECT_FALSE(ok);
    // A backslash with nothing after it is kept; there is no next character to escape.
    char tail[] = "ab\\";
    MPCLI_StripQuotes(tail);
    EXPECT_STREQ(tail, "ab\\");
    // A backslash is dropped only before a quote in these cases; before the letter n it stays.
    char kept[] = "a\\nb";
    MPCLI_StripQuotes(kept);
    EXPECT_STREQ(kept, "a\\nb");
}

TEST_F(MpcliArraylist, SetChecks)
{
    // The driver column is compared only in rows that succeed. "product=xvendor=a" has a second
    // key inside its text and gets the general message, like the unknown key in "x=1".
    struct Case {
        std::vector<std::string> params;
        bool ok;
        int32_t driver;
        std::string out;
    } cases[] = {
        {{"vendor=a", "product=b"}, true, 0, ""},
        {{"vendor=a", "product=b", "driver=default"}, true, 1, ""},
        {{"product=b", "vendor=a"}, false, 0, "Error: Invalid input, please input in proper order.\n"},
        {{"vendor=a", "vendor=b"}, false, 0, "Error: Invalid input, Conflicting parameter: \"vendor\".\n"},
        {{"vendor=a"}, false, 0, "Error: Invalid input, can't find parameter: \"product\".\n"},
        {{"product=xvendor=a", "vendor=b"}, false, 0, "Error: Invalid input.\n"},
        {{"x=1", "vendor=a"}, false, 0, "Error: Invalid input.\n"},
        {{"vendor=a", "product=b", "driver=c", "driver=d"}, false, 1,
         "Error: Invalid input, Conflicting parameter: \"driver\".\n"},
        {{"vendor=a", "product=b", "product=c", "driver=d"}, false, 0,
         "Error: Invalid input, Conflicting parameter: \"product\".\n"},
        {{"vendor=a", "driver=d", "product=b"}, false, 0,
         "Error: Invalid input, please input in proper order.\n"},
    };
    for (Case &c : cases) {
        // The pointers refer to the strings in cases, which outlive the call; c is a non-const
        // reference so that data() is writable.
        std::vector<char *> ptrs;
        for (std::string &p : c.params) ptrs.push_back(p.data());
        uint32_t count = (uint32_t)ptrs.size();
        int32_t driver = 0;
        bool ok = false;
        EXPECT_EQ(Output([&] { ok = MPCLI_ArraylistCheckAllParam(&count, ptrs.data(), &driver, 2); }), c.out)
            << c.params[0];
        EXPECT_EQ(ok, c.ok) << c.params[0];
        // The count is passed by address but must come back unchanged, in the failing rows too.
        EXPECT_EQ(count, ptrs.size());
        if (c.ok) {
            EXPECT_EQ(driver, c.driver);
        }
    }
    // More than three parameters fail the count check whatever their keys.
    std::string four[] = {"vendor=a", "product=b", "driver=c", "x"};
    char *p4[] = {four[0].data(), four[1].data(), four[2].data(), four[3].data()};
    EXPECT_EQ(Output([&] { EXPECT_FALSE(MPCLI_ArraylistIsInOrderAllParam(4, p4, 2)); }),
              "Error: Invalid input, parameter number error.\n");
    // The key is matched at the start of the text with its equals sign, so "produc" gives null.
    EXPECT_STREQ(MPCLI_ArraylistGetParamKey("product=1"), "product=");
    EXPECT_EQ(MPCLI_ArraylistGetParamKey("produc"), nullptr);
}

TEST_F(MpcliArraylist, TrimmingAndValues)
{
    // Inner blanks stay, and both all-blank and empty text must end up empty.
    struct Trim {
        std::string in, out;
    } trims[] = {{"  ab c  ", "ab c"}, {"   ", ""}, {"", ""}, {"x", "x"}};
    for (Trim t : trims) {
        MPCLI_FilterBeginEndSpace(t.in.data());
        // Compared as C strings because trimming moves the terminator and leaves the size of the
        // std::string alone.
        EXPECT_STREQ(t.in.c_str(), t.out.c_str());
    }
    const std::string unsupported =
        "Error: The parameter \"vendor\" contains unsupported char: #^&=|\\;><,\".\n";
    // The limits are inclusive: 8 characters pass for vendor and 9 fail, 16 pass for product and
    // 17 fail. Tab, 0x7F and bytes above it are illegal characters, while a blank has its own
    // message. The driver row passes with a semicolon and a blank, both refused for vendor.
    struct Case {
        const char *key;
        std::string value;
        bool ok;
        std::string out;
    } cases[] = {
        {"vendor=", "ABCDEFGH", true, ""},
        {"vendor=", "ABCDEFGHI", false, "Error: The length of \"vendor\" is bigger than 8.\n"},
        {"product=", std::string(16, 'p'), true, ""},
        {"product=", std::string(17, 'p'), false, "Error: The length of \"product\" is bigger than 16.\n"},
        {"vendor=", "", false, "Error: The parameter of \"vendor\" can't be null string.\n"},
        {"vendor=", "a\tb", false, "Error: The parameter \"vendor\" contains illegal char.\n"},
        {"vendor=", "a\xC3\xA9", false, "Error: The parameter \"vendor\" contains illegal char.\n"},
        {"vendor=", "a\x7F", false, "Error: The parameter \"vendor\" contains illegal char.\n"},
        {"vendor=", "a,b", false, unsupported},
        {"vendor=", "a\"b", false, unsupported},
        {"vendor=", "a\\b", false, unsupported},
        {"vendor=", "a b", false, "Error: The parameter \"vendor\" contains a blank.\n"},
        {"driver=", "anything;at all", true, ""},
    };
    for (const Case &c : cases) {
        bool ok = false;
        EXPECT_EQ(Output([&] { ok = MPCLI_IsLegalParamEntryValue(c.key, c.value.c_str()); }), c.out) << c.value;
        EXPECT_EQ(ok, c.ok) << c.value;
    }
    // This text carries the function name and the value itself, where the screen message names the
    // key.
    EXPECT_THAT(Bodies(), ::testing::Contains(
                              "MPCLI_IsLegalParamEntryValue: The length of \"ABCDEFGHI\" is bigger than 8."));
}

}  // namespace
