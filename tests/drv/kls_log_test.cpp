// Log lines: the prefix with its time, number and code, the level filter and masks, the text
// that follows, the transaction numbers, and the log switch between kernel log and files.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "khost/clock.h"
#include "khost/mem.h"
#include "khost/sched.h"
#include "kls_test_env.h"

namespace {

using drvtest::ClockSpeed;
using drvtest::KlsServiceTest;
using drvtest::LogPath;
using drvtest::ReadFile;
using drvtest::WaitUntil;

constexpr int64_t kFixedWallSec = 1772352902;  // 2026-03-01 08:15:02 UTC
constexpr int64_t kFixedWallUsec = 4211;

std::string PrefixOf(uint32_t module, uint32_t fileNo, uint32_t line, uint32_t level) {
  KLS_LOG_ITEM_T* item = KLS_FillLogBasicInfo(module, fileNo, line, level);
  if (item == nullptr) return "<none>";
  std::string prefix(item->acText, item->uiUsedLen);
  // Handed back through a refused level, so that nothing is printed.
  EXPECT_EQ(INTF_KLS_Log(KLS_MOD_BUTT, KLS_LOG_INFO, item), MPI_RET_FAIL);
  return prefix;
}

TEST(KlsPrefixTest, GoldenPrefixesBeforeTheServiceRuns) {
  ClockSpeed frozen(0);
  kh::clock_set_wall(kFixedWallSec, kFixedWallUsec);
  INTF_MPI_SetTimeZoneOffset(0);
  const std::string date = "[2026-03-01 08:15:02:004211]";
  struct Case {
    uint32_t levelWord, module, fileNo, line, level;
    std::string want;
  } cases[] = {
      {1, KLS_MOD_KLS, 26, 919, KLS_LOG_INFO, "[0]" + date + "[00005342021a0397][INFO][KLS]"},
      {1, KLS_MOD_SHEL_EXT, 190, 7, KLS_LOG_ERROR, "[0]" + date + "[0000534211be0007][ERROR][SHEL_EXT]"},
      {1, KLS_MOD_TWM_BASE, 0x1ff, 0x10397, KLS_LOG_FATAL, "[0]" + date + "[0000534221ff0397][FATAL][TWM_BASE]"},
      {1, KLS_MOD_MPI, 40, 1, KLS_LOG_WARN, "[0]" + date + "[0000534200280001][WARN][MPI]"},
      {1, KLS_MOD_USI, 33, 1, KLS_LOG_DEBUG, "<none>"},    // below the level in force
      {0, KLS_MOD_USI, 33, 1, KLS_LOG_DEBUG, "[0]" + date + "[0000534204210001][DEBUG][USI]"},
      {16, KLS_MOD_LPM, 48, 2, 16, "[0]" + date + "[0000534205300002][DEBUG][LPM]"},  // mask class 1
      {32, KLS_MOD_LPM, 48, 2, 16, "<none>"},               // another class
      {1, KLS_MOD_BUTT, 1, 1, KLS_LOG_ERROR, "<none>"},     // unknown module: no name to print
      {1, 99, 1, 1, KLS_LOG_ERROR, "<none>"},
  };
  for (const Case& c : cases) {
    g_stKLSLogCfg.uiLevel.store(c.levelWord);
    EXPECT_EQ(PrefixOf(c.module, c.fileNo, c.line, c.level), c.want)
        << "module " << c.module << " level " << c.level << " word " << c.levelWord;
  }
  g_stKLSLogCfg.uiLevel.store(KLS_LOG_INFO);
}

TEST(KlsPrefixTest, LevelFilterAndMasks) {
  struct Case {
    uint32_t level, word;
    bool written;
  } cases[] = {
      {KLS_LOG_INFO, KLS_LOG_INFO, true},   {KLS_LOG_DEBUG, KLS_LOG_INFO, false},
      {KLS_LOG_FATAL, KLS_LOG_ERROR, true}, {KLS_LOG_WARN, KLS_LOG_ERROR, false},
      {5, 0, false},                        {16, 16, true},
      {16, 17, false},                      {48, 32, true},
      {32, 16, false},                      {16, 0, false},  // a mask needs a mask word
      {KLS_LOG_ERROR, 48, true},            {17, KLS_LOG_INFO, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KLS_LevelIsWritten(c.level, c.word), c.written) << c.level << " under " << c.word;
  }
}

TEST(KlsPrefixTest, SetLevelRefusesUnknownLevels) {
  mpitest::KlogMark mark;
  INTF_KLS_SetLevel(KLS_LOG_INFO);
  INTF_KLS_SetLevel(5);
  EXPECT_EQ(g_stKLSLogCfg.uiLevel.load(), static_cast<uint32_t>(KLS_LOG_INFO));
  EXPECT_TRUE(mark.Has("[INTF_KLS_SetLevel]"));
  EXPECT_TRUE(mark.Has("]Setting print level {5} failed."));
  INTF_KLS_SetLevel(16);
  EXPECT_EQ(g_stKLSLogCfg.uiLevel.load(), 16u);
  INTF_KLS_SetLevel(KLS_LOG_INFO);
}

TEST(KlsPrefixTest, TextFollowsThePrefixAndEndsInANewline) {
  mpitest::KlogMark mark;
  INTF_KLS_SetLevel(KLS_LOG_INFO);
  KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_WARN, "path{%u} is %s", 7u, "down");
  auto lines = mark.Records();
  ASSERT_FALSE(lines.empty());
  const kh::LogRecord& r = lines.back();
  EXPECT_EQ(r.level, kh::KERN_DEBUG);
  EXPECT_NE(r.text.find("][WARN][LPM][TestBody]["), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("]path{7} is down"), std::string::npos) << r.text;

  // A text longer than the item is cut, and the line still ends in its newline.
  KLS_LOG_ITEM_T* item = KLS_FillLogBasicInfo(KLS_MOD_LPM, 48, 1, KLS_LOG_INFO);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(INTF_KLS_Log(KLS_MOD_LPM, KLS_LOG_INFO, item), MPI_RET_OK);  // freed: not running
  std::string big(2000, 'x');
  mpitest::KlogMark cut;
  KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "%s", big.c_str());
  ASSERT_EQ(cut.Records().size(), 1u);
  std::string text = cut.Records()[0].text;
  EXPECT_EQ(text.size(), 510u);  // 511 characters with the newline the record drops
  EXPECT_EQ(text.back(), 'x');
}

// One rate-limited statement; *formatted counts the times its text was built.
const char* Formatted(int* formatted) {
  ++*formatted;
  return "again";
}
void RepeatedStatement(uint32_t level, int* formatted) {
  KLS_LOG_RATELIMITED(KLS_MOD_LPM, 63, level, "request failed %s", Formatted(formatted));
}

// A statement that callers can repeat at will: ten lines in five seconds of khost time, nothing
// built for the lines left out, and on the first line of a later window how many were, at the
// statement's module, level and place. A level that drops the statement takes nothing of its
// window.
TEST(KlsPrefixTest, ARateLimitedStatementKeepsTenLinesAWindowAndCountsTheRest) {
  mpitest::FrozenClock frozen;
  INTF_KLS_SetLevel(KLS_LOG_INFO);
  kh::clock_step_ns(6'000'000'000ull);
  mpitest::KlogMark mark;
  int formatted = 0;
  for (int i = 0; i < 15; ++i) RepeatedStatement(KLS_LOG_DEBUG, &formatted);
  EXPECT_EQ(mark.Count("request failed"), 0);
  for (int i = 0; i < 13; ++i) RepeatedStatement(KLS_LOG_WARN, &formatted);
  EXPECT_EQ(mark.Count("][WARN][LPM][RepeatedStatement]["), 10);
  EXPECT_EQ(mark.Count("]request failed again"), 10);
  EXPECT_EQ(formatted, 10);
  kh::clock_step_ns(4'900'000'000ull);
  RepeatedStatement(KLS_LOG_WARN, &formatted);
  EXPECT_EQ(mark.Count("request failed"), 10);
  kh::clock_step_ns(200'000'000ull);
  RepeatedStatement(KLS_LOG_WARN, &formatted);
  EXPECT_EQ(mark.Count("request failed"), 11);
  EXPECT_EQ(formatted, 11);
  const auto records = mark.Records();
  ASSERT_GE(records.size(), 2u);
  const std::string& suppressed = records[records.size() - 2].text;
  EXPECT_NE(suppressed.find("][WARN][LPM][RepeatedStatement]["), std::string::npos) << suppressed;
  EXPECT_NE(suppressed.find("]4 messages suppressed"), std::string::npos) << suppressed;

  // A window that left out a single line says so too.
  kh::clock_step_ns(5'100'000'000ull);
  for (int i = 0; i < 11; ++i) RepeatedStatement(KLS_LOG_WARN, &formatted);
  kh::clock_step_ns(5'100'000'000ull);
  RepeatedStatement(KLS_LOG_WARN, &formatted);
  EXPECT_EQ(mark.Count("]1 messages suppressed"), 1);
  EXPECT_EQ(mark.Count("messages suppressed"), 2);
}

TEST_F(KlsServiceTest, NumbersCountFromOneAndADroppedMessageGivesItsNumberBack) {
  KLS_LOG_ITEM_T* a = KLS_FillLogBasicInfo(KLS_MOD_LPM, 48, 1, KLS_LOG_INFO);
  ASSERT_NE(a, nullptr);
  uint64_t n = a->ullTranNum;
  EXPECT_GE(n, 1u);
  // A filtered message takes no number.
  EXPECT_EQ(KLS_FillLogBasicInfo(KLS_MOD_LPM, 48, 1, KLS_LOG_DEBUG), nullptr);
  EXPECT_EQ(INTF_KLS_Log(KLS_MOD_LPM, KLS_LOG_DEBUG, a), MPI_RET_FAIL);  // dropped
  KLS_LOG_ITEM_T* b = KLS_FillLogBasicInfo(KLS_MOD_LPM, 48, 1, KLS_LOG_INFO);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ullTranNum, n);
  EXPECT_EQ(std::string(b->acText).rfind("[" + std::to_string(n) + "][", 0), 0u);
  EXPECT_EQ(INTF_KLS_Log(KLS_MOD_LPM, KLS_LOG_INFO, b), MPI_RET_OK);
  EXPECT_EQ(KLS_GetEventLogTranNum(), 1);
  EXPECT_EQ(KLS_GetEventLogTranNum(), 2);
  EXPECT_EQ(INTF_KLS_Log(KLS_MOD_LPM, KLS_LOG_INFO, nullptr), 0);
}

TEST_F(KlsServiceTest, LinesStayInTheKernelLogUntilTheSwitchThenReachTheFileInOrder) {
  ClockSpeed fast(drvtest::kFastClock);
  mpitest::KlogMark mark;
  for (int i = 0; i < 3; ++i) KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "before switch %d", i);
  EXPECT_EQ(mark.Count("before switch"), 3);
  // The writer keeps passing while the switch is off; nothing reaches a file.
  drvtest::StepMs(3000);
  EXPECT_FALSE(std::filesystem::exists(LogPath("qrv_log0.txt")));

  INTF_KLS_SetLogSwitch(1);
  KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "after switch");
  ASSERT_TRUE(WaitUntil([] { return ReadFile(LogPath("qrv_log0.txt")).find("after switch") != std::string::npos; }));
  std::string file = ReadFile(LogPath("qrv_log0.txt"));
  size_t p0 = file.find("before switch 0"), p1 = file.find("before switch 1"),
         p2 = file.find("before switch 2"), open = file.find("Open kernel log switch succeed.\n"),
         after = file.find("after switch\n");
  ASSERT_NE(p0, std::string::npos);
  EXPECT_LT(p0, p1);
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, open);
  EXPECT_LT(open, after);
  EXPECT_NE(file.find("][INFO][KLS][INTF_KLS_SetLogSwitch]["), std::string::npos);
  EXPECT_EQ(ReadFile(LogPath("cur_index")), "0");
  // With the switch on, lines are no longer echoed to the kernel log.
  EXPECT_FALSE(mark.Has("after switch"));
}

}  // namespace

namespace {

TEST(KlsStartTest, AStartThatFailsPartWayLeavesNothingRunning) {
  drvtest::ClockSpeed fast(drvtest::kFastClock);
  size_t threads = kh::kthread_count();
  mpitest::KlogMark mark;
  kh::mem_fail_inject(kh::MemClass::kCache, 100, 1);  // the merged messages' entries run short
  EXPECT_EQ(INTF_KLS_Init(), MPI_RET_FAIL);
  kh::mem_fail_reset();
  EXPECT_TRUE(mark.Has("MERGE_LOG_ENTRY_T pre-alloc fail."));
  EXPECT_TRUE(mark.Has("Initalizing KLS failed."));
  EXPECT_FALSE(g_bKLSInitFlag.load());
  EXPECT_EQ(kh::kmem_cache_count(), 0u);
  // The writer's queue is gone too (the environment checks that every byte came back).
  EXPECT_TRUE(WaitUntil([&] { return kh::kthread_count() == threads; }));
}

}  // namespace

namespace {

// Key events logged from many threads at once reach the file in the order of their serial
// numbers and times, as the key-event copy reads them.
TEST_F(KlsServiceTest, KeyEventsReachTheFileInTheOrderOfTheirSerialsAndTimes) {
  ClockSpeed fast(drvtest::kFastClock);
  INTF_KLS_SetLogSwitch(1);
  constexpr int kThreads = 8;
  constexpr int kEach = 50;  // within the log items the service starts with
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        KLS_LOG(KLS_MOD_EVENT, 54, KLS_LOG_INFO, "[1][SN][2][%lu]ordered event %d.%d",
                static_cast<unsigned long>(KLS_GetEventLogTranNum()), t, i);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "events done");
  ASSERT_TRUE(WaitUntil([] { return ReadFile(LogPath("qrv_log0.txt")).find("events done") != std::string::npos; }));
  std::istringstream in(ReadFile(LogPath("qrv_log0.txt")));
  const std::regex event(R"(^\[\d+\]\[([-0-9 :]+)\]\[[0-9a-f]+\]\[INFO\]\[EVENT\]\[[^\]]*\]\[\d+\]\[1\]\[SN\]\[2\]\[(\d+)\]ordered event)");
  std::string previousTime;
  long previousSerial = -1;
  int seen = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, event)) continue;
    const long serial = std::stol(m[2].str());
    EXPECT_GT(serial, previousSerial) << line;
    EXPECT_GE(m[1].str(), previousTime) << line;
    previousSerial = serial;
    previousTime = m[1].str();
    ++seen;
  }
  EXPECT_EQ(seen, kThreads * kEach);
}

// What the order counts: a serial taken, or an event line written, by a thread outside it. A
// statement's own serial and a site's serial before its statement (the order nests) are inside.
TEST_F(KlsServiceTest, KeyEventSerialsAndLinesOutsideTheOrderAreCounted) {
  INTF_KLS_SetLogSwitch(1);
  struct Case {
    const char* name;
    void (*site)();
    uint64_t outside;
  } cases[] = {
      {"serial among the statement's arguments",
       [] {
         KLS_LOG(KLS_MOD_EVENT, 54, KLS_LOG_INFO, "[1][SN][2][%lu]in the statement",
                 static_cast<unsigned long>(KLS_GetEventLogTranNum()));
       },
       0},
      {"serial before the statement, the site holding the order",
       [] {
         const KLS_EVENT_ORDER_T order(KLS_MOD_EVENT);
         const auto serial = static_cast<unsigned long>(KLS_GetEventLogTranNum());
         KLS_LOG(KLS_MOD_EVENT, 54, KLS_LOG_INFO, "[1][SN][2][%lu]held by the site", serial);
         KLS_LogPrint(KLS_MOD_EVENT, 54, 1, KLS_LOG_INFO, "Site", "[1][SN][2][%lu]printed by the site", serial);
       },
       0},
      {"serial before the statement, nothing held",
       [] {
         const auto serial = static_cast<unsigned long>(KLS_GetEventLogTranNum());
         KLS_LOG(KLS_MOD_EVENT, 54, KLS_LOG_INFO, "[1][SN][2][%lu]serial outside", serial);
       },
       1},
      {"event line printed with nothing held",
       [] { KLS_LogPrint(KLS_MOD_EVENT, 54, 1, KLS_LOG_INFO, "Site", "[1][SN][2][7]line outside"); }, 1},
      {"a guard of another module holds nothing",
       [] {
         const KLS_EVENT_ORDER_T order(KLS_MOD_LPM);
         (void)KLS_GetEventLogTranNum();
       },
       1},
      {"other modules' lines", [] { KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "not an event"); }, 0},
  };
  for (const Case& c : cases) {
    const uint64_t before = KLS_EventsOutsideOrder();
    c.site();
    EXPECT_EQ(KLS_EventsOutsideOrder() - before, c.outside) << c.name;
  }
}

}  // namespace
