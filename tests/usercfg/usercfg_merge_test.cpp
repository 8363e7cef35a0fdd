// Merge of new items into the common section of an older user configuration XML, and the merge of
// one document's array or LUN blocks into another's.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "uil_usercfg_items.h"
#include "uil_usercfg_merge.h"
#include "usercfg_test_env.h"

namespace {

using namespace cfgtest;
using Items = std::vector<std::pair<std::string, std::string>>;

// Adds a reader that parses the saved file from disk, so the tests compare what the merge wrote
// and not a tree still in memory.
class UserCfgMergeTest : public UserCfgTest {
protected:
    // The element children of the n-th element "section" below the root, with their texts.
    Items ChildrenOf(const char *section, int nth = 0)
    {
        Items items;
        xmlDocPtr doc = xmlReadFile(CfgPath().c_str(), nullptr, XML_PARSE_NOBLANKS);
        // A fatal ASSERT returns without a value and cannot be used in a function that returns
        // one, hence the EXPECT followed by an explicit return.
        EXPECT_NE(doc, nullptr);
        if (doc == nullptr) {
            return items;
        }
        xmlNodePtr root = xmlDocGetRootElement(doc);
        for (xmlNodePtr sec = root->children; sec != nullptr; sec = sec->next) {
            // nth goes down only when the name matches, since the || stops early otherwise. With
            // nth = 1 the first match sees 1 and is passed over, and the second sees 0 and is
            // read.
            if (!xmlStrEqual(sec->name, BAD_CAST section) || nth-- != 0) {
                continue;
            }
            for (xmlNodePtr c = xmlFirstElementChild(sec); c; c = xmlNextElementSibling(c)) {
                // The content is a fresh string that must be freed with xmlFree; the pair has
                // copied it by then. For a block the content is the joined text of its items,
                // which is why arrayA1 reads as 50.
                xmlChar *text = xmlNodeGetContent(c);
                items.emplace_back(reinterpret_cast<const char *>(c->name),
                                   reinterpret_cast<const char *>(text));
                xmlFree(text);
            }
            break;
        }
        xmlFreeDoc(doc);
        return items;
    }
};

TEST_F(UserCfgMergeTest, AppendsMissingItemsWithDefaultsInTableOrder)
{
    WriteFile(CfgPath(), "<vxcfg><common><workingmode>0</workingmode></common>"
                         "<array><arrayA1><lb_io_threshold>50</lb_io_threshold></arrayA1></array>"
                         "</vxcfg>");
    ASSERT_EQ(INTF_UIL_MergeUserCfgXml(), 1024);

    Items expected;
    // workingmode is row 0 and is already in the file, so the 46 appended items follow it and the
    // section ends up in full table order.
    for (const UIL_CFG_ITEM_T &item : g_uilUserCfgItemTable) {
        expected.emplace_back(item.pcName, item.pcDefault);
    }
    expected[0].second = "0";  // present items keep their values
    EXPECT_EQ(ChildrenOf("common"), expected);
    // Array blocks gain no defaults; the merge fills the common section alone.
    EXPECT_EQ(ChildrenOf("array"), (Items{{"arrayA1", "50"}}));
    // One line for each added item, 47 less the one present. The needle is compared letter by
    // letter with the log text, so both must change together.
    EXPECT_EQ(CountOf(TraceLog(), "is not exsit in the older version."), 46u);
    EXPECT_EQ(ReadFile(BakPath()).find("loadbalancemode"), std::string::npos);  // the old file
    EXPECT_TRUE(LockFreeForOthers(LockPath()));
}

// An item that stands in the section with no text is there: it keeps its empty text and is not
// announced, while the items that are absent get their defaults.
TEST_F(UserCfgMergeTest, AnEmptyItemCountsAsPresent)
{
    WriteFile(CfgPath(), "<vxcfg><common><ioretry/></common></vxcfg>");
    ASSERT_EQ(INTF_UIL_MergeUserCfgXml(), 1024);
    const Items common = ChildrenOf("common");
    ASSERT_EQ(common.size(), 47u);
    // An item that was there keeps its place at the front, ahead of the appended ones, although
    // the table starts with workingmode.
    EXPECT_EQ(common[0], (Items::value_type{"ioretry", ""}));
    EXPECT_EQ(std::count(common.begin(), common.end(), Items::value_type{"ioretry", ""}), 1);
    EXPECT_EQ(CountOf(TraceLog(), "The new configuration ioretry is"), 0u);
    EXPECT_EQ(CountOf(TraceLog(), "is not exsit in the older version."), 46u);
}

TEST_F(UserCfgMergeTest, CompleteSectionIsSavedUnchanged)
{
    WriteFile(CfgPath(), "<vxcfg><common/></vxcfg>");
    ASSERT_EQ(INTF_UIL_MergeUserCfgXml(), 1024);
    ASSERT_EQ(INTF_UIL_MergeUserCfgXml(), 1024);  // empty items come back as <x/> once reloaded
    const std::string merged = ReadFile(CfgPath());
    // The log grows across calls, so the last merge is judged by the count before and after it.
    const std::string logBefore = TraceLog();

    // The third run is the one under test. It has nothing to add, so the file must keep the same
    // bytes and no item may be announced.
    ASSERT_EQ(INTF_UIL_MergeUserCfgXml(), 1024);
    EXPECT_EQ(ReadFile(CfgPath()), merged);
    EXPECT_EQ(CountOf(TraceLog(), "not exsit"), CountOf(logBefore, "not exsit"));
}

TEST_F(UserCfgMergeTest, OtherCaseAndOtherSectionsDoNotCount)
{
    // Names are compared with their case, and an item inside a LUN block does not stand in for the
    // common one.
    WriteFile(CfgPath(), "<vxcfg><common><WorkingMode>0</WorkingMode></common>"
                         "<lun><lunW1><workingmode>0</workingmode></lunW1></lun></vxcfg>");
    ASSERT_EQ(INTF_UIL_MergeUserCfgXml(), 1024);
    Items common = ChildrenOf("common");
    // 47 table rows plus the unknown WorkingMode, which the merge leaves where it is.
    ASSERT_EQ(common.size(), 48u);
    EXPECT_EQ(common[0], (Items::value_type{"WorkingMode", "0"}));
    EXPECT_EQ(common[1], (Items::value_type{"workingmode", "1"}));
}

// A repeated section is nobody's configuration (the whole-file push removes it unseen): the
// locked edit removes it too, and its items are not merged.
TEST_F(UserCfgMergeTest, OnlyTheFirstCommonSectionIsMerged)
{
    WriteFile(CfgPath(), "<vxcfg><common/><common><ioretry>3</ioretry></common></vxcfg>");
    ASSERT_EQ(INTF_UIL_MergeUserCfgXml(), 1024);
    const Items common = ChildrenOf("common", 0);
    ASSERT_EQ(common.size(), 47u);
    // Had the second section been merged, ioretry would carry 3 here; it has its default instead.
    EXPECT_EQ(std::find(common.begin(), common.end(), Items::value_type{"ioretry", "3"}), common.end());
    EXPECT_EQ(CountOf(ReadFile(CfgPath()), "<common>"), 1u);
}

// A missing common section is not created. The call fails with 1030, logs it once and still gives
// up the lock.
TEST_F(UserCfgMergeTest, FileWithoutCommonSectionGainsNothing)
{
    WriteFile(CfgPath(), "<vxcfg><array/></vxcfg>");
    EXPECT_EQ(INTF_UIL_MergeUserCfgXml(), 1030);
    EXPECT_EQ(CheckCfgContentExsist(true), 1024);
    EXPECT_TRUE(ChildrenOf("common").empty());
    EXPECT_EQ(CountOf(TraceLog(), "Get R8 old xml common node failed."), 1u);
    EXPECT_TRUE(LockFreeForOthers(LockPath()));
}

TEST_F(UserCfgMergeTest, LockHeldElsewhereLeavesTheFileAlone)
{
    WriteFile(CfgPath(), kSmallCfg);
    // The holder keeps the lock until the end of the scope, so the merge cannot open the file and
    // must leave its bytes as they were.
    LockHolder holder(LockPath());
    EXPECT_EQ(INTF_UIL_MergeUserCfgXml(), 1030);
    EXPECT_EQ(ReadFile(CfgPath()), kSmallCfg);
    EXPECT_EQ(CountOf(TraceLog(), "Open xml file (/etc/dozi_rod_uded.xml) failed."), 1u);
}

TEST(UserCfgNewTextNode, HoldsTheTextAndBelongsToNoDocument)
{
    xmlNodePtr node = UIL_CfgNewTextNode(nullptr, "tw_mode", "");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->doc, nullptr);
    EXPECT_EQ(node->parent, nullptr);
    // Even an empty text gives a text child. A freshly merged empty item thus differs from a
    // reloaded one, which has no children.
    ASSERT_NE(node->children, nullptr);
    EXPECT_EQ(node->children->type, XML_TEXT_NODE);
    // No document owns the node, so the caller has to free it.
    xmlFreeNode(node);
}

// One section merged into another, as text in and out: each block once, dst's values first.
std::string MergedSection(const std::string &dst, const std::string &src, int *ret)
{
    // The two sections live in separate documents, as they do when one configuration is merged
    // into another. Blank nodes are dropped so that indentation cannot count as content.
    xmlDocPtr to = xmlReadMemory(dst.data(), static_cast<int>(dst.size()), nullptr, nullptr, XML_PARSE_NOBLANKS);
    xmlDocPtr from = xmlReadMemory(src.data(), static_cast<int>(src.size()), nullptr, nullptr, XML_PARSE_NOBLANKS);
    EXPECT_NE(to, nullptr);
    EXPECT_NE(from, nullptr);
    std::string out;
    // On a failed parse ret is left alone; the caller starts it at 0, so its check for 1024 fails
    // too.
    if (to != nullptr && from != nullptr) {
        *ret = UIL_CfgMergeSectionBlocks(xmlDocGetRootElement(to), xmlDocGetRootElement(from));
        xmlBufferPtr buf = xmlBufferCreate();
        // Format 0 writes the section without indentation, which lets the wanted texts be single
        // lines.
        xmlNodeDump(buf, to, xmlDocGetRootElement(to), 0, 0);
        out = reinterpret_cast<const char *>(xmlBufferContent(buf));
        xmlBufferFree(buf);
    }
    // Each tree is freed by itself, so the merge must not leave a node that belongs to both. A
    // null document is accepted here.
    xmlFreeDoc(to);
    xmlFreeDoc(from);
    return out;
}

TEST(UserCfgMergeBlocks, EachBlockStandsOnceWithTheItemsOfBoth)
{
    // In the repeated source block, the first lunW1 brings a = 1. The second offers a = 2 and b =
    // 3; a is taken already, so only b is added.
    const struct {
        const char *name;
        const char *dst;
        const char *src;
        const char *want;
    } cases[] = {
        {"blocks only the source holds are copied whole, in order",
         "<lun/>", "<lun><lunW1><ioretry>5</ioretry><!-- mine --></lunW1><lunW2/></lun>",
         "<lun><lunW1><ioretry>5</ioretry><!-- mine --></lunW1><lunW2/></lun>"},
        {"a block both hold gets the items it lacks; a value both hold keeps the current one",
         "<lun><lunW1><ioretry>7</ioretry></lunW1></lun>",
         "<lun><lunW1><ioretry>5</ioretry><workingmode>1</workingmode></lunW1></lun>",
         "<lun><lunW1><ioretry>7</ioretry><workingmode>1</workingmode></lunW1></lun>"},
        {"the same section again changes nothing",
         "<array><arraySN1><ioretry>5</ioretry></arraySN1><disk1/></array>",
         "<array><arraySN1><ioretry>5</ioretry></arraySN1><disk1/></array>",
         "<array><arraySN1><ioretry>5</ioretry></arraySN1><disk1/></array>"},
        {"a block repeated in the source adds only what the first did not",
         "<lun/>", "<lun><lunW1><a>1</a></lunW1><lunW1><a>2</a><b>3</b></lunW1></lun>",
         "<lun><lunW1><a>1</a><b>3</b></lunW1></lun>"},
        {"a block repeated in the current section: the first takes the items",
         "<lun><lunW1/><lunW1><a>9</a></lunW1></lun>", "<lun><lunW1><a>1</a></lunW1></lun>",
         "<lun><lunW1><a>1</a></lunW1><lunW1><a>9</a></lunW1></lun>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int ret = 0;
        const std::string once = MergedSection(c.dst, c.src, &ret);
        EXPECT_EQ(ret, 1024);
        EXPECT_EQ(once, c.want);
        // Merging the same source into the result again must change nothing, so a repeated merge
        // is harmless in every case listed.
        EXPECT_EQ(MergedSection(once, c.src, &ret), c.want);
    }
}

}  // namespace
