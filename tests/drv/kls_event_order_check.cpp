// Linked into the in-process driver tests whose code writes key events: a test during which a
// key-event serial was taken, or a key-event line written, outside the event order fails, so each
// event site those tests reach is held to the order whatever the threads' timing.
#include <gtest/gtest.h>

#include <cstdint>

#include "kls_print.h"

namespace {

class EventOrderCheck : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { before_ = KLS_EventsOutsideOrder(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const uint64_t outside = KLS_EventsOutsideOrder() - before_;
    if (outside != 0) {
      ADD_FAILURE() << outside << " key-event serials or lines were taken outside the event order";
    }
  }

 private:
  uint64_t before_ = 0;
};

// Ahead of the result printer, so that the test's own line already shows the failure.
[[maybe_unused]] const bool g_registered = [] {
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  listeners.Append(new EventOrderCheck);
  if (printer != nullptr) listeners.Append(printer);
  return true;
}();

}  // namespace
