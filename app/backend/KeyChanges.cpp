#include "KeyChanges.h"

#include "base/Core.h"
#include "platform/CredentialStore.h"

namespace tarq {

namespace {

void changeKeyWith(const QString &target, const std::function<bool()> &change,
    const QString &refusal, const std::function<void()> &write)
{
    const QString earlier = CredentialStore::read(target);
    require(change(), refusal);
    try {
        write();
    } catch (...) {
        // The key store answered a moment ago. Should it refuse to take the earlier secret
        // back, the write's failure is still the one to report.
        if (earlier.isEmpty())
            CredentialStore::remove(target);
        else
            CredentialStore::save(target, earlier);
        throw;
    }
}

} // namespace

void saveKeyWith(const QString &target, const QString &secret, const QString &refusal,
    const std::function<void()> &write)
{
    changeKeyWith(
        target, [&] { return CredentialStore::save(target, secret); }, refusal, write);
}

void removeKeyWith(
    const QString &target, const QString &refusal, const std::function<void()> &write)
{
    changeKeyWith(
        target, [&] { return CredentialStore::remove(target); }, refusal, write);
}

} // namespace tarq
