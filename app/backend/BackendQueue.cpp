#include "Backend.h"

namespace tarq {

// Nothing is stored yet: opening a project does not restore its saved queue, so storing the
// queue held in memory would overwrite the saved one.
void Backend::saveQueue()
{
    notifyUi();
}

// Nothing can be queued yet, so nothing is started from the queue.
void Backend::drainQueue() { }

} // namespace tarq
