// Least forms of the path manager routines the aggregate layer needs before the path manager
// provides them: transitions of a vlun's kind run on the deferred work queue in place of the path
// manager's own queue.
#include "usi.h"
#include "vlm_aggre.h"

