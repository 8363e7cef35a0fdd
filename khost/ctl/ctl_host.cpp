// Control commands for khost itself: dmesg [after], clock get|set|step|round, stop.
#include <cmath>
#include <cstdio>
#include <iterator>

#include "ctl_builtin.h"
#include "khost/clock.h"
#include "khost/log.h"
#include "khost/sched.h"

namespace kh {
namespace {

using nlohmann::json;

json dmesg_cmd(const json& req) {
  uint64_t after = 0;
  // A request without "after" starts from 0. The parser stores only non-negative whole numbers as
  // unsigned, so -1 and 1.5 are refused here.
  if (auto a = req.find("after"); a != req.end()) {
    if (!a->is_number_unsigned()) return ctl_error("\"after\" must be a sequence number");
    after = a->get<uint64_t>();
  }
  json lines = json::array();
  // Starting from the caller's number means an empty result hands the same number back, so a
  // client that feeds "seq" into its next "after" keeps its place.
  uint64_t last = after;
  for (const LogRecord& r : dmesg(after)) {
    lines.push_back(format_log_record(r));
    last = r.seq;
  }
  return json{{"ok", true}, {"lines", lines}, {"seq", last}};
}

json clock_get() {
  WallTime w = wall_clock();
  return json{{"ok", true},
              {"uptime_ns", uptime_ns()},
              {"jiffies", jiffies()},
              {"factor", clock_factor()},
              {"wall", {{"sec", w.sec}, {"usec", w.usec}}}};
}

// "wall" is seconds since the epoch (a number, fractions allowed) or {"sec": S, "usec": U}.
bool parse_wall(const json& v, WallTime* w) {
  if (v.is_number()) {
    double s = v.get<double>();
    // The range is checked before the cast below, because converting a double that does not fit an
    // int64_t is undefined.
    if (!std::isfinite(s) || s < 0 || s > static_cast<double>(kWallMaxSec)) return false;
    w->sec = static_cast<int64_t>(s);
    w->usec = static_cast<int64_t>(std::llround((s - static_cast<double>(w->sec)) * 1e6));
    // Rounding can reach a full second: 1.9999996 gives sec 1 and usec 1000000, which is carried
    // here to sec 2, usec 0.
    if (w->usec >= 1000000) w->sec += 1, w->usec -= 1000000;
    return true;
  }
  // The contains test must come first: indexing a const json object with a missing key is
  // undefined, not an error return.
  if (!v.is_object() || !v.contains("sec") || !v["sec"].is_number_integer()) return false;
  w->sec = v["sec"].get<int64_t>();
  w->usec = 0;
  if (v.contains("usec")) {
    if (!v["usec"].is_number_integer()) return false;
    w->usec = v["usec"].get<int64_t>();
  }
  // On false *w may already hold the refused values, so a caller must not use it then.
  return w->sec >= 0 && w->sec <= kWallMaxSec && w->usec >= 0 && w->usec < 1000000;
}

json clock_set(const json& req) {
  auto f = req.find("factor");
  auto w = req.find("wall");
  if (f == req.end() && w == req.end()) return ctl_error("clock set needs \"factor\" or \"wall\"");
  double factor = 0;
  WallTime wall{};
  if (f != req.end()) {
    if (!f->is_number() || !clock_factor_valid(f->get<double>())) {
      char msg[128];
      std::snprintf(msg, sizeof(msg), "\"factor\" must be 0 (frozen) or from %g to %g",
                    kClockFactorMin, kClockFactorMax);
      return ctl_error(msg);
    }
    factor = f->get<double>();
  }
  // Both values are checked before either is applied, so a bad "wall" leaves the factor unchanged
  // too.
  if (w != req.end() && !parse_wall(*w, &wall))
    return ctl_error("\"wall\" must be seconds from 0 to " + std::to_string(kWallMaxSec) +
                     " or {\"sec\", \"usec\"}");
  if (f != req.end()) clock_set_factor(factor);
  if (w != req.end()) clock_set_wall(wall.sec, wall.usec);
  return clock_get();
}

json clock_step(const json& req) {
  auto ms = req.find("ms");
  auto ns = req.find("ns");
  // The two absences are equal when both keys are missing or both are given; exactly one passes.
  if ((ms == req.end()) == (ns == req.end())) return ctl_error("clock step needs \"ms\" or \"ns\"");
  const json& v = ms != req.end() ? *ms : *ns;
  if (!v.is_number_unsigned()) return ctl_error("the step must be a non-negative integer");
  uint64_t n = v.get<uint64_t>();
  const uint64_t now = uptime_ns();
  // Past the limit the room is 0 rather than a wrapped subtraction, so only a step of 0 is still
  // accepted.
  const uint64_t room = now < kClockStepLimitNs ? kClockStepLimitNs - now : 0;
  // Saturates instead of wrapping, so that the check on room refuses the step. Unchecked,
  // 18446744073710 ms would wrap to 448384 ns and pass as a tiny step.
  if (ms != req.end()) n = n > UINT64_MAX / 1000000 ? UINT64_MAX : n * 1000000;
  if (n > room)
    return ctl_error("the step is too large: the clock goes to at most " +
                     std::to_string(kClockStepLimitNs / 1000000) + " ms of uptime");
  clock_step_ns(n);
  return clock_get();
}

// {"op": "round", "thread": PREFIX}: steps the clock to the end of that thread's sleep and
// answers once it sleeps again (one round of its loop, e.g. one ping cycle).
json clock_round(const json& req) {
  // A "thread" that is present but not a string makes value() throw; ctl_handle_line turns that
  // into a "bad request" reply.
  const std::string thread = req.value("thread", std::string());
  if (thread.empty()) return ctl_error("clock round needs \"thread\"");
  if (!clock_step_sleeper(thread.c_str())) return ctl_error("no thread \"" + thread + "\" came back to sleep");
  return clock_get();
}

json clock_cmd(const json& req) {
  // No "op" means get. The replies of set, step and round also end in clock_get, so a client sees
  // the resulting clock without asking again.
  std::string op = req.value("op", std::string("get"));
  if (op == "get") return clock_get();
  if (op == "set") return clock_set(req);
  if (op == "step") return clock_step(req);
  if (op == "round") return clock_round(req);
  return ctl_error("clock: unknown op \"" + op + "\" (get, set, step, round)");
}

json stop_cmd(const json&) {
  // Only raises the flag that ctl_wait_stop sleeps on; the server itself is taken down by
  // ctl_stop, not from inside a request.
  ctl_request_stop();
  return json{{"ok", true}};
}

const CtlCommand kCommands[] = {
    {"dmesg", dmesg_cmd},
    {"clock", clock_cmd},
    {"stop", stop_cmd},
};

}  // namespace

void ctl_register_host_commands() { ctl_register_table(kCommands, std::size(kCommands)); }

}  // namespace kh
