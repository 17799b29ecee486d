#include "providers/LLMProvider.h"

#include <exception>

namespace tarq {

void deliverResult(const LLMCallback &callback, const LLMResult &result)
{
    try {
        callback(result);
    } catch (const std::exception &error) {
        qCritical("A provider callback threw: %s", error.what());
    } catch (...) {
        qCritical("A provider callback threw");
    }
}

} // namespace tarq
