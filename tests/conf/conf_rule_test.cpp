// Support-array rule lines: format and parse round trip, the parse cases, the accessors and the
// enumeration of the "[vendors]" section.
#include "conf_fixture.h"

#include "uil_conf_line.h"
#include "uil_conf_rule.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Owning entries through a deleter releases them also when an ASSERT leaves the test early.
struct EntryFree {
    void operator()(UIL_PARAM_ENTRY_T *e) const { UIL_ParamEntryFree(e); }
};
using Entry = std::unique_ptr<UIL_PARAM_ENTRY_T, EntryFree>;

std::vector<std::string> PairsOf(const UIL_PARAM_ENTRY_T *entry)
{
    std::vector<std::string> out;
    // The keys form a ring whose head sits inside the entry, so the walk ends on returning to the
    // head. The cast holds only while the link is the first member of UIL_PARAM_KEY_T. Pairs come
    // out in ring order, and the tests compare that order too.
    for (const UIL_CFG_LIST_T *k = entry->keys.next; k != &entry->keys; k = k->next) {
        const UIL_PARAM_KEY_T *kv = reinterpret_cast<const UIL_PARAM_KEY_T *>(k);
        out.push_back(std::string(kv->key) + "=" + kv->value);
    }
    return out;
}

/* Cleans a raw line in rule mode and parses it. */
MPI_RESULT_E Parse(const std::string &raw, Entry &entry)
{
    // Each call starts from a new, empty entry and frees the one held before, so pairs of an
    // earlier line cannot mix in.
    entry.reset(UIL_ParamEntryAlloc());
    std::string line = raw;
    // EXPECT rather than ASSERT, since a fatal assertion can stand only in a function that returns
    // void.
    EXPECT_EQ(UIL_CfgLineFilter(line.data(), UIL_CFG_FILTER_RULE), MPI_RET_OK);
    return UIL_ParseVendorLine(line.data(), entry.get());
}

/* Trace-log lines of these checks go to a temporary root. */
class ConfRuleTest : public ConfRootTest {};

// Formatting puts "Ruler_" before the stored name, and parsing keeps the name as written. The two
// entries therefore differ in ruler_name, yet count as the same rule, which shows that the name
// takes no part in the comparison.
TEST_F(ConfRuleTest, FormatThenParseRoundTrip)
{
    Entry built(UIL_AllocVendorParaEntry("QRV", "VIRTUAL-DISK", "kq-default"));
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(PairsOf(built.get()),
              (std::vector<std::string>{"ruler_name=QRV_VIRTUAL-DISK", "vendor_id=QRV",
                                        "product_id=VIRTUAL-DISK", "driver=kq-default"}));
    char line[UIL_RULE_LINE_LEN];
    ASSERT_TRUE(UIL_FormatRulerToBuf(built.get(), line, sizeof(line)));
    EXPECT_STREQ(line, "ruler_name = \"Ruler_QRV_VIRTUAL-DISK\", vendor_id = \"QRV\", product_id = "
                       "\"VIRTUAL-DISK\", driver = \"kq-default\";\n");
    Entry parsed;
    ASSERT_EQ(Parse(line, parsed), MPI_RET_OK);
    EXPECT_EQ(PairsOf(parsed.get()),
              (std::vector<std::string>{"ruler_name=Ruler_QRV_VIRTUAL-DISK", "vendor_id=QRV",
                                        "product_id=VIRTUAL-DISK", "driver=kq-default"}));
    EXPECT_TRUE(UIL_IsSameVendorRule(built.get(), parsed.get()));
}

TEST_F(ConfRuleTest, ParseCases)
{
    std::string many;
    // Eighteen pairs are the most that a line may hold. Adding ", x" makes nineteen tokens and
    // fails the whole line, although "x" is no pair and would otherwise be passed over.
    for (int i = 0; i < 18; ++i) {
        many += std::string(i ? ", " : "") + "ruler_name = \"r\"";
    }
    // If the first token is a pair, its key must resolve to ruler_name, also when abbreviated:
    // "vend" first fails the line. A first token without "=" is passed over, and the vendor_id
    // after it is then accepted without a name. Commas split before quotes are looked at, so "V,
    // product_id = P" in one pair of quotes becomes two values, each keeping its single quote.
    struct Case {
        const char *name;
        std::string line;
        MPI_RESULT_E ret;
        std::vector<std::string> pairs; /* checked for rules only */
    } cases[] = {
        {"first token must be the name", "vendor_id = \"V\", ruler_name = \"r\"", MPI_RET_FAIL, {}},
        {"a first token that is no pair is passed over",
         "junk, vendor_id = \"V\", product_id = \"P\"", MPI_RET_OK,
         {"vendor_id=V", "product_id=P"}},
        {"18 tokens", many, MPI_RET_OK, std::vector<std::string>(18, "ruler_name=r")},
        {"19 tokens", many + ", x", MPI_RET_FAIL, {}},
        {"unique abbreviations store the full key, unknown keys are passed over",
         "ruler_name = \"r\", vendor = \"V\", dri = \"d\", xyz = \"z\"", MPI_RET_OK,
         {"ruler_name=r", "vendor_id=V", "driver=d"}},
        {"abbreviated name opens the rule", "ruler = \"r\", p = \"P\"", MPI_RET_OK,
         {"ruler_name=r", "product_id=P"}},
        {"an empty key names no rule key", "ruler_name = r, =\"x\", product_id = P", MPI_RET_OK,
         {"ruler_name=r", "product_id=P"}},
        {"abbreviated first key other than the name", "vend = \"V\", ruler_name = \"r\"",
         MPI_RET_FAIL, {}},
        {"vendor of 9 characters passed over", "ruler_name = \"r\", vendor_id = \"ABCDEFGHI\"",
         MPI_RET_OK, {"ruler_name=r"}},
        {"quoted blanks kept, one-sided quote kept",
         "ruler_name = \"a b\", vendor_id = \"V, product_id = P\"", MPI_RET_OK,
         {"ruler_name=a b", "vendor_id=\"V", "product_id=P\""}},
        {"semicolon inside a value removed", "ruler_name = \"a;b\";", MPI_RET_OK,
         {"ruler_name=ab"}},
        {"two vendor pairs", "ruler_name = r, vendor_id = A, vendor_id = B", MPI_RET_OK,
         {"ruler_name=r", "vendor_id=A", "vendor_id=B"}},
        {"nothing usable", "x, y", MPI_RET_FAIL, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Entry entry;
        ASSERT_EQ(Parse(c.line, entry), c.ret);
        // Only the return value counts for a refused line; what the parser left in the entry is
        // not compared.
        if (c.ret == MPI_RET_OK) {
            EXPECT_EQ(PairsOf(entry.get()), c.pairs);
        }
    }
    // Parsing keeps both vendor_id pairs in order and the lookup returns the first, so "A" wins
    // over the later "B".
    Entry two;
    ASSERT_EQ(Parse("ruler_name = r, vendor_id = A, vendor_id = B", two), MPI_RET_OK);
    char vendor[UIL_VENDOR_LEN];
    EXPECT_TRUE(UIL_GetParamEntryKeyvalue(two.get(), "vendor_id", vendor, sizeof(vendor)));
    EXPECT_STREQ(vendor, "A");
}

// The two functions differ in strictness. Formatting refuses only characters that would split, end
// or cut the line, such as a comma, blank, quote, semicolon, "#", line feed or backslash. The text
// check also refuses an empty vendor and one of nine characters. A formatted line is therefore no
// proof that it reads back: the parser passes over a vendor of nine characters, as ParseCases
// shows.
TEST_F(ConfRuleTest, FormatRefusesTextsThatWouldBreakTheLine)
{
    struct Case {
        const char *vendor;
        const char *product;
        const char *driver;
        bool ok;
        MPI_RESULT_E check;
    } cases[] = {
        {"VARNEX", "SANSIM", "kq-default", true, MPI_RET_OK},
        {"A,B", "P", "kq-default", false, MPI_RET_INVALID_PARAM},
        {"A B", "P", "kq-default", false, MPI_RET_INVALID_PARAM},
        {"A", "P\"", "kq-default", false, MPI_RET_INVALID_PARAM},
        {"A", "P", "d;x", false, MPI_RET_INVALID_PARAM},
        {"A", "P#", "kq-default", false, MPI_RET_INVALID_PARAM},
        {"A", "P\n", "kq-default", false, MPI_RET_INVALID_PARAM},
        {"A", "P\\", "kq-default", false, MPI_RET_INVALID_PARAM},
        {"ABCDEFGHI", "P", "kq-default", true, MPI_RET_INVALID_PARAM},
        {"", "P", "kq-default", true, MPI_RET_INVALID_PARAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + "/" + c.product + "/" + c.driver);
        Entry e(UIL_AllocVendorParaEntry(c.vendor, c.product, c.driver));
        ASSERT_NE(e, nullptr);
        char line[UIL_RULE_LINE_LEN];
        EXPECT_EQ(UIL_FormatRulerToBuf(e.get(), line, sizeof(line)), c.ok);
        EXPECT_EQ(UIL_CheckVendorRuleTexts(c.vendor, c.product, c.driver), c.check);
    }
    char line[UIL_RULE_LINE_LEN];
    // Filled by hand with vendor_id and product_id alone, this entry has neither name nor driver,
    // and formatting reports failure instead of yielding a shorter rule.
    Entry noDriver(UIL_ParamEntryAlloc());
    ASSERT_TRUE(UIL_AddParamEntryKeyvalue(noDriver.get(), "vendor_id", "V", "Tail"));
    ASSERT_TRUE(UIL_AddParamEntryKeyvalue(noDriver.get(), "product_id", "P", "Tail"));
    EXPECT_FALSE(UIL_FormatRulerToBuf(noDriver.get(), line, sizeof(line)));
    // The length of the key is the only thing wrong here, as short keys were added to the same
    // entry just above.
    const std::string key64(64, 'k');
    EXPECT_FALSE(UIL_AddParamEntryKeyvalue(noDriver.get(), key64.c_str(), "v", "Tail"));
}

// Vendors that differ in case make different rules, whereas "a" and "c" differ only in the driver
// and are the same rule. A changed driver is thus no reason to treat a rule as a new one.
TEST_F(ConfRuleTest, RulesCompareCaseSensitively)
{
    Entry a(UIL_AllocVendorParaEntry("QRV", "DISK", "x"));
    Entry b(UIL_AllocVendorParaEntry("qrv", "DISK", "x"));
    Entry c(UIL_AllocVendorParaEntry("QRV", "DISK", "y"));
    EXPECT_FALSE(UIL_IsSameVendorRule(a.get(), b.get()));
    EXPECT_TRUE(UIL_IsSameVendorRule(a.get(), c.get()));
}

TEST_F(ConfRuleTest, DriverWord)
{
    // The word from the user is mapped to the driver name written into rules. The match is exact,
    // so "Default" and the empty string give null, which callers have to expect.
    EXPECT_STREQ(UIL_GetVendorDriverName("default"), "kq-default");
    EXPECT_EQ(UIL_GetVendorDriverName("Default"), nullptr);
    EXPECT_EQ(UIL_GetVendorDriverName(""), nullptr);
}

class ConfRuleFileTest : public ConfRootTest {
protected:
    std::vector<std::string> Rules(int32_t *ret)
    {
        // The context is passed in uninitialised, and the list is walked and ended whatever the
        // result. Start must therefore set up the ring even when it fails, as it does for the
        // missing file further down.
        UIL_CFG_ENUM_T ctx;
        *ret = INTF_UIL_EnumerateVendorConfigStart(&ctx);
        std::vector<std::string> out;
        // The texts are copied out before the End call, which empties the context. The cast to an
        // entry again relies on the link being its first member.
        for (const UIL_CFG_LIST_T *e = ctx.vendor.next; e != &ctx.vendor; e = e->next) {
            std::string s;
            for (const std::string &p : PairsOf(reinterpret_cast<const UIL_PARAM_ENTRY_T *>(e))) {
                s += (s.empty() ? "" : ",") + p;
            }
            out.push_back(s);
        }
        EXPECT_EQ(static_cast<size_t>(ctx.vendorCount), out.size());
        INTF_UIL_EnumerateVendorConfigEnd(&ctx);
        EXPECT_EQ(ctx.vendorCount, 0);
        return out;
    }
};

TEST_F(ConfRuleFileTest, EnumerationOfTheVendorsSection)
{
    using V = std::vector<std::string>;
    // A file without the heading, or with an indented one, is read successfully and gives no
    // rules. Keys must be written in full here: "vendor = B" is dropped and vendor_id = C is kept,
    // although UIL_ParseVendorLine by itself would accept "vendor" as an abbreviation.
    struct Case {
        const char *name;
        const char *file;
        V rules;
    } cases[] = {
        {"no heading", "[common]\nruler_name = r, vendor_id = V\n", {}},
        {"rules above the heading are not read",
         "ruler_name = a, vendor_id = A\n[vendors]\nruler_name = b, vendor_id = B\n",
         {"ruler_name=b,vendor_id=B"}},
        {"indented heading is no heading", " [vendors]\nruler_name = b, vendor_id = B\n", {}},
        {"the file's keys are matched exactly",
         "[vendors]\nruler_name = b, vendor = B, dri = d, vendor_id = C\n",
         {"ruler_name=b,vendor_id=C"}},
        {"backslash joins, comments and non-rules are passed over",
         "[vendors] # rules\n# a comment\nruler_name = b, \\\nvendor_id = B # tail\nnot a rule\n"
         "ruler_name = c",
         {"ruler_name=b,vendor_id=B", "ruler_name=c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Write(kMain, c.file);
        int32_t ret = 0;
        EXPECT_EQ(Rules(&ret), c.rules);
        EXPECT_EQ(ret, MPI_RET_OK);
    }
    // Filling a context that holds rules replaces them (the old entries are freed).
    Write(kMain, "[vendors]\nruler_name = a, vendor_id = A\nruler_name = b, vendor_id = B\n");
    UIL_CFG_ENUM_T ctx;
    ASSERT_EQ(INTF_UIL_EnumerateVendorConfigStart(&ctx), MPI_RET_OK);
    ASSERT_EQ(ctx.vendorCount, 2);
    ASSERT_EQ(UIL_VendorParamFill(&ctx), MPI_RET_OK);
    EXPECT_EQ(ctx.vendorCount, 2);
    // Counting the links as well catches old entries left in the ring, which vendorCount alone
    // would not show: two stale and two new ones would make four.
    int32_t listed = 0;
    for (const UIL_CFG_LIST_T *e = ctx.vendor.next; e != &ctx.vendor; e = e->next) {
        ++listed;
    }
    EXPECT_EQ(listed, 2);
    INTF_UIL_EnumerateVendorConfigEnd(&ctx);
    EXPECT_EQ(ctx.vendorCount, 0);

    ASSERT_EQ(unlink(Real(kMain).c_str()), 0);
    int32_t ret = 0;
    // A missing file differs from a file without rules only in the return value; the list is empty
    // in both cases.
    EXPECT_TRUE(Rules(&ret).empty());
    EXPECT_EQ(ret, MPI_RET_FAIL);
    EXPECT_EQ(INTF_UIL_EnumerateVendorConfigStart(nullptr), -1);
}

}  // namespace
