// Array and LUN blocks named by serial numbers and WWNs: only plain names may become element
// names, hostile ones are refused and the file stays loadable.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include "uil_usercfg_items.h"
#include "uil_usercfg_node.h"
#include "usercfg_test_env.h"

namespace {

using namespace cfgtest;

// The name is joined to a prefix to form an element name, so quotes, brackets, slashes and spaces
// would break the XML or a path built from it. The length limit is inclusive: 32 characters pass
// and 33 do not.
TEST(UserCfgObjName, OnlyLettersAndDigitsUpTo32)
{
    const std::pair<std::string, bool> cases[] = {
        {"ABC123xyz", true},
        {std::string(32, '7'), true},
        {std::string(33, '7'), false},
        {"", false},
        {"X/../../common", false},
        {"a\"b", false},
        {"a'b", false},
        {"a[1]", false},
        {"a]", false},
        {"a b", false},
        {"a-b", false},
        {"a\nb", false},
        {"<x>", false},
    };
    for (const auto &[name, valid] : cases) {
        EXPECT_EQ(UIL_CfgIsValidObjName(name.c_str()), valid) << name;
    }
    EXPECT_FALSE(UIL_CfgIsValidObjName(nullptr));
}

// The prefix depends on the scope: array for 101, lun for 102, none for 100. What follows it must
// itself be a valid name, so a bare prefix gives null, as does a prefix of the other scope.
TEST(UserCfgObjName, BlockNamesNeedANameAfterTheirPrefix)
{
    EXPECT_STREQ(UIL_CfgGetBlockObjName(101, "arrayABC123"), "ABC123");
    EXPECT_STREQ(UIL_CfgGetBlockObjName(102, "lun6001abc"), "6001abc");
    EXPECT_EQ(UIL_CfgGetBlockObjName(101, "array"), nullptr);
    EXPECT_EQ(UIL_CfgGetBlockObjName(102, "lun"), nullptr);
    EXPECT_EQ(UIL_CfgGetBlockObjName(101, "lunABC"), nullptr);
    EXPECT_EQ(UIL_CfgGetBlockObjName(101, "arrayA.B"), nullptr);
    EXPECT_EQ(UIL_CfgGetBlockObjName(100, "commonX"), nullptr);
}

TEST_F(UserCfgTest, HostileSerialNumbersAreRefusedAndTheFileStaysLoadable)
{
    WriteFile(CfgPath(), kSmallCfg);
    ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
    const char *hostile[] = {"X/../../common", "X\"]/../common[\"", "a'b", "a[1]",
                             "a<b>", "", "a b"};
    for (const char *sn : hostile) {
        for (uint32_t scope : {101u, 102u}) {
            SCOPED_TRACE(std::string(sn) + "/" + std::to_string(scope));
            // A marker that is not null and is never dereferenced; it shows that a refused call
            // clears the output itself.
            xmlNodePtr node = reinterpret_cast<xmlNodePtr>(1);
            // Creation is asked for, so the name has to be refused before any element is made. The
            // child counts at the end of the test confirm that.
            EXPECT_EQ(UIL_CfgGetBlockNode(scope, sn, true, &node), 1026);
            EXPECT_EQ(node, nullptr);
            EXPECT_EQ(UIL_CfgGetItemNode(scope, sn, "workingmode", &node), 1026);
        }
    }
    xmlNodePtr block = nullptr;
    ASSERT_EQ(UIL_CfgGetBlockNode(101, "SN0001", true, &block), 1024);
    xmlNewChild(block, nullptr, BAD_CAST "workingmode", BAD_CAST "0");
    ASSERT_EQ(UIL_CfgCloseFile(true), 1024);

    // Opening again parses the saved file, so the items below are fetched anew and prove it still
    // loads.
    ASSERT_EQ(UIL_CfgOpenFile(false), 1024);
    xmlNodePtr item = nullptr;
    EXPECT_EQ(UIL_CfgGetItemNode(100, nullptr, "workingmode", &item), 1024);
    xmlChar *text = xmlNodeGetContent(item);
    EXPECT_STREQ(reinterpret_cast<const char *>(text), "1");  // the common item is untouched
    xmlFree(text);
    ASSERT_EQ(UIL_CfgGetItemNode(101, "SN0001", "workingmode", &item), 1024);
    text = xmlNodeGetContent(item);
    EXPECT_STREQ(reinterpret_cast<const char *>(text), "0");
    xmlFree(text);
    // 1056 means a valid name that was not found, while 1026 is a refused argument. SN0001 exists
    // as an array only, so the LUN scope does not find it.
    EXPECT_EQ(UIL_CfgGetItemNode(101, "SN0002", "workingmode", &item), 1056);
    EXPECT_EQ(UIL_CfgGetItemNode(102, "SN0001", "workingmode", &item), 1056);

    xmlNodePtr arraySection = UIL_CfgFindChildElement(g_uilCfgXmlRoot, "array");
    ASSERT_NE(arraySection, nullptr);
    // SN0001 is the only array block; none of the refused names left one behind.
    EXPECT_EQ(xmlChildElementCount(arraySection), 1u);
    EXPECT_EQ(xmlChildElementCount(g_uilCfgXmlRoot), 3u);
    EXPECT_EQ(UIL_CfgCloseFile(false), 1024);
}

TEST_F(UserCfgTest, BlockLookupCreatesTheSectionWhenAsked)
{
    WriteFile(CfgPath(), "<vxcfg/>");
    ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
    xmlNodePtr block = nullptr;
    // Without the create flag nothing is made, neither the block nor the missing section above it.
    EXPECT_EQ(UIL_CfgGetBlockNode(102, "6001ABC", false, &block), 1056);
    EXPECT_EQ(UIL_CfgGetBlockNode(102, "6001ABC", true, &block), 1024);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(block->name), "lun6001ABC");
    EXPECT_STREQ(reinterpret_cast<const char *>(block->parent->name), "lun");
    xmlNodePtr again = nullptr;
    EXPECT_EQ(UIL_CfgGetBlockNode(102, "6001ABC", true, &again), 1024);
    // Asking again returns the node that exists, so creation does not make duplicates.
    EXPECT_EQ(again, block);
    EXPECT_EQ(UIL_CfgGetBlockNode(99, "6001ABC", true, &again), 1026);
    ASSERT_EQ(UIL_CfgCloseFile(true), 1024);
    EXPECT_EQ(ReadFile(CfgPath()), "<?xml version=\"1.0\"?>\n<vxcfg>\n  <lun>\n    <lun6001ABC/>\n"
                                   "  </lun>\n</vxcfg>\n");
}

}  // namespace
