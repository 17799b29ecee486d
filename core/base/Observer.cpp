/*
 * Detects repeats by hashing each value into its counter's key.
 */
#include "base/Observer.h"

#include "base/Core.h"

namespace tarq {

bool Observer::repeated(const QString &key, const QJsonObject &value)
{
    return ++counts[key + digest(json(value).toUtf8())] > 2;
}

} // namespace tarq
