#pragma once

#include <QString>
#include <QStringList>

namespace tarq {

// The one rule by which every mode reads its options. An option is present when at least one
// whole argument equals it exactly (case-sensitive, anywhere in the list); its value is the
// argument after its first occurrence, the empty text when it is the last one, and is used
// unchanged, also when it looks like another option.
bool hasOption(const QStringList &arguments, const QString &option);
QString optionValue(const QStringList &arguments, const QString &option);

} // namespace tarq
