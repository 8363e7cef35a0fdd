// Operation log reader: lines of both layouts newest first, the language choice, the lines that
// are passed over, and the results for a missing, empty or unusable log.
#include <gmock/gmock.h>

#include <filesystem>

#include "uil_log_test_env.h"
#include "uil_oper_log.h"
#include "uil_oper_log_read.h"

namespace {

using ::testing::ElementsAre;

constexpr const char *kOperLog = "/opt/Varnex_NVMe/log/oper_log";

class OperLogReadTest : public uiltest::LogEnv {
 protected:
    void TearDown() override
    {
        INTF_UIL_EnumerateOperLogEnd(&head_);
        LogEnv::TearDown();
    }
    std::vector<const UIL_OPER_LOG_INFO_T *> Nodes() const
    {
        std::vector<const UIL_OPER_LOG_INFO_T *> out;
        for (const UIL_LIST_HEAD_T *n = head_.next; n != &head_; n = n->next)
            out.push_back(reinterpret_cast<const UIL_OPER_LOG_INFO_T *>(n));
        return out;
    }
    std::vector<uint32_t> Serials() const
    {
        std::vector<uint32_t> out;
        for (const UIL_OPER_LOG_INFO_T *n : Nodes()) out.push_back(n->uiSerial);
        return out;
    }

    UIL_LIST_HEAD_T head_ = {&head_, &head_};
};

TEST_F(OperLogReadTest, WrittenLinesComeBackNewestFirstInTheAskedLanguage)
{
    UIL_OPER_LOG_PARA_T para = {100, 0, 0, "600"};
    for (int i = 0; i < 3; ++i) INTF_UIL_WriteOperLog("CLI", "set", " tod_time=600", 0x53415128, 1, &para);
    struct Case {
        int32_t language;
        const char *english;
        const char *chinese;
    } cases[] = {
        {0, "Set io timeout degrade time 600 s", ""},
        {1, "", "设置IO超时隔离机制的统计时间窗口为600秒"},
        {5, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        INTF_UIL_EnumerateOperLogEnd(&head_);
        ASSERT_EQ(INTF_UIL_EnumerateOperLogStart(&head_, c.language), 1024);
        EXPECT_THAT(Serials(), ElementsAre(2u, 1u, 0u));
        const UIL_OPER_LOG_INFO_T &n = *Nodes()[0];
        EXPECT_STREQ(n.szOrigin, "CLI");
        EXPECT_EQ(n.uiLevel, 1u);
        EXPECT_EQ(n.uiEventId, 0x53415128u);
        EXPECT_STREQ(n.szTime, "2024-03-05 07:08:09");
        EXPECT_EQ(n.uiResult, 1u);
        EXPECT_STREQ(n.szUser, "0");
        EXPECT_STREQ(n.szEnglishDsc, c.english);
        EXPECT_EQ(uiltest::GbkToUtf8(n.szChineseDsc), c.chinese);
    }
}

TEST_F(OperLogReadTest, LayoutsAndLinesPassedOver)
{
    const std::string longLine = "[8] [t] [0] [CLI] [1] [2] [set " + std::string(520, 'x') + "] [e] [c] [1]\n";
    Write(kOperLog,
          // Nine fields: origin, level, event, time, English, Chinese, result, user.
          "[1] [DAEMONLONG] [2] [1396789521] [2026-01-02 03:04:05] [nine en] [nine cn] [0] [" +
              std::string(60, 'u') + "]\n"
              // Eight fields.
              "[2] [t] [0] [CLI] [1] [2] [set] [e]\n"
              // A command with one '[' makes eleven pieces, with two the line is refused early.
              "[3] [t] [0] [CLI] [1] [2] [set [x] [e] [c] [1]\n"
              "[4] [t] [0] [CLI] [1] [2] [set [x] [y] [e] [c] [1]\n"
              // Empty descriptions: the field is the blank after its bracket.
              "[5] [t] [0] [CLI] [0] [1396789570] [del vlun] [] [] [0]\n"              + longLine +
              // Numbers beyond 32 bits keep their low 32 bits, as atoi gives them.
              "[99999999999999999999] [t] [1000] [CLI] [1] [4294967295] [x] [e] [c] [1]\n"
              // A field with nothing but its bracket (the last line, without its line end).
              "[6] [t] [0] [CLI] [1] [2] [set] [e] [c] []");
    ASSERT_EQ(INTF_UIL_EnumerateOperLogStart(&head_, 0), 1024);
    const auto nodes = Nodes();
    ASSERT_EQ(nodes.size(), 3u);
    const UIL_OPER_LOG_INFO_T &big = *nodes[0];
    EXPECT_EQ(big.uiSerial, 4294967295u);
    EXPECT_EQ(big.uiEventId, 4294967295u);
    EXPECT_STREQ(big.szUser, "1000");

    const UIL_OPER_LOG_INFO_T &empty = *nodes[1];
    EXPECT_EQ(empty.uiSerial, 5u);
    EXPECT_EQ(empty.uiEventId, 0x53415142u);
    EXPECT_STREQ(empty.szEnglishDsc, " ");
    EXPECT_EQ(empty.uiResult, 0u);

    const UIL_OPER_LOG_INFO_T &nine = *nodes[2];
    EXPECT_EQ(nine.uiSerial, 1u);
    EXPECT_STREQ(nine.szOrigin, "DAEMONL");  // seven characters kept
    EXPECT_EQ(nine.uiLevel, 2u);
    EXPECT_EQ(nine.uiEventId, 0x53415111u);
    EXPECT_STREQ(nine.szTime, "2026-01-02 03:04:05");
    EXPECT_STREQ(nine.szEnglishDsc, "nine en");
    EXPECT_EQ(nine.uiResult, 0u);
    EXPECT_EQ(std::string(nine.szUser), std::string(49, 'u'));

    EXPECT_THAT(Bodies(), ElementsAre("'[' beyound max number 11."));
}

TEST_F(OperLogReadTest, MissingEmptyAndUnusableLogs)
{
    // Missing: the head is not touched.
    UIL_LIST_HEAD_T untouched = {nullptr, nullptr};
    EXPECT_EQ(INTF_UIL_EnumerateOperLogStart(&untouched, 0), 25);
    EXPECT_EQ(untouched.next, nullptr);
    EXPECT_EQ(INTF_UIL_EnumerateOperLogStart(nullptr, 0), 1026);
    EXPECT_THAT(Bodies(), ElementsAre("Condition \"NULL == pstOperLogFile\" take place.",
                                      "Condition \"NULL == pstOperLogList\" take place."));
    ClearTraceLog();

    for (const char *content : {"", "no brackets at all\n", "[1] [2]\n"}) {
        Write(kOperLog, content);
        EXPECT_EQ(INTF_UIL_EnumerateOperLogStart(&head_, 0), 25) << content;
        EXPECT_TRUE(UIL_ListEmpty(&head_));
    }
    EXPECT_THAT(Bodies(), ElementsAre("no log info fail", "no log info fail", "no log info fail"));
    ClearTraceLog();
    INTF_UIL_EnumerateOperLogEnd(nullptr);
    EXPECT_THAT(Bodies(), ElementsAre("Input pointer of log list is NULL"));
}

}  // namespace
