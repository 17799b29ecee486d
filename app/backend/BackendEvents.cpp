#include "Backend.h"

namespace tarq {

// Events are not recorded yet and give no chat notes.
void Backend::onEvent(const QJsonObject &) { }

} // namespace tarq
