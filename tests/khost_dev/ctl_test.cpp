// Control socket: built-in commands, the command registry and malformed requests.
#include <cerrno>

#include "ctl_client.h"
#include "khost/clock.h"
#include "khost_fixture.h"

namespace {

using nlohmann::json;

// Starts the control socket on top of the running host; the inherited TearDown stops both.
class KhostCtl : public KhostRootTest {
 protected:
  void SetUp() override {
    KhostRootTest::SetUp();
    ASSERT_EQ(kh::ctl_start(), 0);
  }
  std::string sock() const { return under_root("/run/khost.sock"); }
};

TEST_F(KhostCtl, SocketIsMode0600) {
  struct stat st {};
  ASSERT_EQ(stat(sock().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask strips the file type bits. On Linux connecting needs write permission on the socket
  // file, so 0600 keeps other ordinary users out.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KhostCtl, ModuleCommands) {
  CtlClient c(sock());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.ask({{"cmd", "insmod"}, {"path", module("khtest_base")}}), json({{"ok", true}}));
  // khtest_user needs the symbol khtest_base_add, so it loads only while khtest_base is in.
  EXPECT_EQ(c.ask({{"cmd", "insmod"}, {"path", module("khtest_user")}})["ok"], true);

  json ls = c.ask({{"cmd", "lsmod"}});
  ASSERT_EQ(ls["ok"], true);
  ASSERT_EQ(ls["modules"].size(), 2u);
  EXPECT_EQ(ls["modules"][0]["name"], "khtest_base");
  EXPECT_EQ(ls["modules"][0]["used_by"], json::array({"khtest_user"}));
  EXPECT_GT(ls["modules"][0]["size"].get<uint64_t>(), 0u);

  // A module still in use is refused with EBUSY; removing the user first and then the base
  // succeeds.
  json busy = c.ask({{"cmd", "rmmod"}, {"name", "khtest_base"}});
  EXPECT_EQ(busy["ok"], false);
  EXPECT_EQ(busy["errno"], EBUSY);
  EXPECT_EQ(c.ask({{"cmd", "rmmod"}, {"name", "khtest_user"}})["ok"], true);
  EXPECT_EQ(c.ask({{"cmd", "rmmod"}, {"name", "khtest_base"}})["ok"], true);

  // The same path loaded fine above; it fails now only because khtest_base is gone.
  json missing = c.ask({{"cmd", "insmod"}, {"path", module("khtest_user")}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_NE(missing["error"].get<std::string>().find("Unknown symbol khtest_base_add"),
            std::string::npos);

  json log = c.ask({{"cmd", "dmesg"}});
  ASSERT_EQ(log["ok"], true);
  std::string all;
  for (auto& l : log["lines"]) all += l.get<std::string>() + "\n";
  EXPECT_NE(all.find("Unknown symbol khtest_base_add"), std::string::npos) << all;
  // Passing back the "seq" of the last reply asks for newer lines only. Nothing was logged in
  // between, so the list is empty.
  json later = c.ask({{"cmd", "dmesg"}, {"after", log["seq"]}});
  EXPECT_TRUE(later["lines"].empty());
}

TEST_F(KhostCtl, ClockCommands) {
  CtlClient c(sock());
  // Factor 0 keeps the clock still between steps, which is what lets the checks below demand exact
  // differences. The fractional wall time comes back split, with 1700000000 in "sec".
  json set = c.ask({{"cmd", "clock"}, {"op", "set"}, {"factor", 0}, {"wall", 1700000000.25}});
  ASSERT_EQ(set["ok"], true) << set;
  EXPECT_EQ(set["factor"], 0.0);
  EXPECT_EQ(set["wall"]["sec"], 1700000000);
  uint64_t before = kh::uptime_ns();
  uint64_t ticks = kh::jiffies();
  json step = c.ask({{"cmd", "clock"}, {"op", "step"}, {"ms", 1500}});
  ASSERT_EQ(step["ok"], true) << step;
  EXPECT_EQ(kh::uptime_ns() - before, 1500000000u);
  // 1500 ms make 150 jiffies, so one jiffy is 10 ms.
  EXPECT_EQ(kh::jiffies() - ticks, 150u);
  EXPECT_EQ(step["uptime_ns"], kh::uptime_ns());
  c.ask({{"cmd", "clock"}, {"op", "step"}, {"ns", 7}});
  EXPECT_EQ(kh::uptime_ns() - before, 1500000007u);
  EXPECT_EQ(c.ask({{"cmd", "clock"}})["jiffies"], kh::jiffies());
  // A step that would carry the clock to the end of its range is refused and moves nothing.
  const uint64_t at = kh::uptime_ns();
  // Both units are tried because milliseconds are scaled up to nanoseconds: UINT64_MAX ms would
  // overflow 64 bits in the conversion itself, before any addition to the clock.
  for (const char* unit : {"ns", "ms"}) {
    json huge = c.ask({{"cmd", "clock"}, {"op", "step"}, {unit, UINT64_MAX}});
    EXPECT_EQ(huge["ok"], false) << unit;
    EXPECT_NE(huge.value("error", "").find("too large"), std::string::npos) << huge;
  }
  EXPECT_EQ(kh::uptime_ns(), at);
}

TEST_F(KhostCtl, MalformedRequestsGetAnErrorAndKhostKeepsServing) {
  CtlClient c(sock());
  // Covers text that is not a JSON object, missing or mistyped fields, unknown commands, clock
  // values out of range, a path that is no module, and invalid UTF-8. Some steps fit 64 bits and
  // must still be refused: 18446744073709 ms is 18446744073709000000 ns, just below UINT64_MAX.
  const char* bad[] = {
      "not json",
      "{\"cmd\": \"lsmod\"",
      "[1, 2]",
      "{}",
      "{\"cmd\": 5}",
      "{\"cmd\": \"no-such-command\"}",
      "{\"cmd\": \"insmod\"}",
      "{\"cmd\": \"insmod\", \"path\": 7}",
      "{\"cmd\": \"rmmod\", \"name\": \"\"}",
      "{\"cmd\": \"clock\", \"op\": 7}",
      "{\"cmd\": \"clock\", \"op\": \"warp\"}",
      "{\"cmd\": \"clock\", \"op\": \"step\", \"ms\": -5}",
      "{\"cmd\": \"clock\", \"op\": \"step\", \"ms\": 1, \"ns\": 1}",
      "{\"cmd\": \"clock\", \"op\": \"step\", \"ns\": 18446744073709551615}",
      "{\"cmd\": \"clock\", \"op\": \"step\", \"ns\": 4611686018427387905}",
      "{\"cmd\": \"clock\", \"op\": \"step\", \"ms\": 18446744073709}",
      "{\"cmd\": \"clock\", \"op\": \"step\", \"ms\": 18446744073709551615}",
      "{\"cmd\": \"clock\", \"op\": \"set\", \"factor\": \"fast\"}",
      "{\"cmd\": \"clock\", \"op\": \"set\", \"wall\": {\"sec\": 1, \"usec\": 2000000}}",
      "{\"cmd\": \"clock\", \"op\": \"set\", \"factor\": 1e10}",
      "{\"cmd\": \"clock\", \"op\": \"set\", \"factor\": 1e308}",
      "{\"cmd\": \"clock\", \"op\": \"set\", \"factor\": -1}",
      "{\"cmd\": \"clock\", \"op\": \"set\", \"wall\": {\"sec\": 9223372036854775807}}",
      "{\"cmd\": \"clock\", \"op\": \"set\", \"wall\": -1}",
      "{\"cmd\": \"insmod\", \"path\": \"/dev/zero\"}",
      "{\"cmd\": \"dmesg\", \"after\": \"x\"}",
      "\"\xff\xfe\"",
  };
  for (const char* line : bad) {
    // All lines go over one connection, so each reply also shows that the previous error did not
    // close it. A dropped connection would give null and end the loop at the ASSERT.
    json r = c.ask_raw(line);
    ASSERT_TRUE(r.is_object()) << line;
    EXPECT_EQ(r["ok"], false) << line;
    EXPECT_FALSE(r.value("error", "").empty()) << line;
  }
  EXPECT_EQ(c.ask({{"cmd", "lsmod"}})["ok"], true);

  // A line without end is cut off with an error; other connections are served.
  std::string huge(2 << 20, 'x');
  json r = c.ask_raw(huge);
  // Either outcome is accepted: the error line may be read, or the connection may end before it
  // is. The null test comes first, so "ok" is looked up only in a real reply.
  EXPECT_TRUE(r.is_null() || r["ok"] == false);
  // The first connection may be closed by now, hence a new one.
  CtlClient again(sock());
  EXPECT_EQ(again.ask({{"cmd", "lsmod"}})["ok"], true);
  EXPECT_FALSE(kh::ctl_stop_requested());
}

TEST_F(KhostCtl, RegisteredCommandsAndStop) {
  // A handler returns just its own fields; "ok" is added to them in the reply, as the echo check
  // shows.
  kh::ctl_register("echo", [](const json& req) { return json{{"said", req.value("text", "")}}; });
  // at() throws when "n" is missing, which is how the test makes a handler fail.
  kh::ctl_register("fail", [](const json& req) { return json{{"n", req.at("n").get<int>()}}; });
  CtlClient c(sock());
  EXPECT_EQ(c.ask({{"cmd", "echo"}, {"text", "hi"}}), json({{"ok", true}, {"said", "hi"}}));
  // A handler that trips over a missing field answers with an error, not a crash.
  EXPECT_EQ(c.ask({{"cmd", "fail"}})["ok"], false);
  kh::ctl_unregister("echo");
  kh::ctl_unregister("fail");
  EXPECT_EQ(c.ask({{"cmd", "echo"}})["ok"], false);

  // The command only records the request and answers; the server is taken down later, by TearDown.
  // ctl_wait_stop would block if the flag were not set yet.
  EXPECT_EQ(c.ask({{"cmd", "stop"}})["ok"], true);
  EXPECT_TRUE(kh::ctl_stop_requested());
  kh::ctl_wait_stop();  // returns at once
}

}  // namespace
