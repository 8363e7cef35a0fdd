// Completions kept on the thread that raised them: while a submitter dispatches a
// request of a non-blocking queue, and inside a completion pass, a completion raised is queued on
// the thread and run when its outermost section exits, as a soft interrupt runs at interrupt
// exit, instead of waking a completion thread. A request stacked on another (a clone's end
// completing its original) thus ends in place, and a device answering inside queue_rq completes
// on the submitter that waits for it.
#include "blk_internal.h"
#include "khost/context.h"

namespace kh {
namespace {

struct LocalList {
  int depth = 0;  // active sections on this thread
  Request* head = nullptr;
  Request* tail = nullptr;
};

// Initial-exec: entered on every request, reached without a call (khost is linked, never loaded
// late).
__attribute__((tls_model("initial-exec"))) thread_local LocalList t_local;

}  // namespace

LocalCompletionScope::LocalCompletionScope()
    // A thread holding a spin lock when it enters may hold one a completion takes: its
    // completions go to a completion thread as before.
    : active_(t_local.depth > 0 || !in_atomic()) {
  if (active_) ++t_local.depth;
}

LocalCompletionScope::~LocalCompletionScope() {
  if (!active_) return;
  LocalList& l = t_local;
  if (l.depth > 1) {
    --l.depth;
    return;
  }
  // The outermost section: run what was raised, and what those completions raise in turn, while
  // the section still counts as entered so that they queue behind instead of nesting.
  while (Request* rq = l.head) {
    l.head = rq->done_next;
    if (!l.head) l.tail = nullptr;
    rq->done_next = nullptr;
    completion_run(rq);
  }
  l.depth = 0;
}

bool completion_keep_local(Request* rq) {
  LocalList& l = t_local;
  if (l.depth == 0) return false;
  rq->done_next = nullptr;
  if (l.tail)
    l.tail->done_next = rq;
  else
    l.head = rq;
  l.tail = rq;
  return true;
}

}  // namespace kh
