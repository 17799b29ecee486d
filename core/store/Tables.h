#pragma once

#include <QStringList>

namespace tarq {

// The names of the store's tables, in the order the store creates them. A table name
// reaches SQL text only after it has been found here, compared case-sensitively.
extern const QStringList tables;

} // namespace tarq
