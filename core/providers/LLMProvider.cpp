/*
 * Cuts the promise of another try off an error text and runs result callbacks so that no exception
 * gets out.
 */
#include "providers/LLMProvider.h"

#include <exception>

using namespace Qt::StringLiterals;

namespace tarq {

QString LLMResult::finalError() const
{
    // The space before the word goes too: "Timeout. Повторяю" leaves "Timeout.".
    const qsizetype promise = error.indexOf(u" Повторяю"_s);
    return promise < 0 ? error : error.left(promise);
}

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
