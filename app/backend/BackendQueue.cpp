#include "Backend.h"

namespace tarq {

// Nothing is stored yet: nothing can be queued before starts are, and the queue that opening
// a project restored stays stored as it was.
void Backend::saveQueue()
{
    notifyUi();
}

// Nothing can be queued yet, so nothing is started from the queue.
void Backend::drainQueue() { }

} // namespace tarq
