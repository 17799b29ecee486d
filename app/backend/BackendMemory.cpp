#include "Backend.h"

namespace tarq {

// No work note is kept yet.
void Backend::saveWorkNote() { }

} // namespace tarq
