#pragma once

#include <QString>

#include <functional>

// A change of one key in the key store that belongs with a database write naming that key (a
// connection's row, an agent's endpoint entry). The key store goes first, since it is what
// refuses most often (no keyring, a locked one), and its refusal changes nothing. When the
// write then fails, the secret the target held before is put back, so that the key store and
// the stored rows change together or not at all: no row expects a key that is gone, and no key
// given for one endpoint stays beside a row that names another.
namespace tarq {

// Saves secret under target, then runs write. Throws refusal when the key store did not take
// the secret; what write throws goes on to the caller once the earlier secret is back.
void saveKeyWith(const QString &target, const QString &secret, const QString &refusal,
    const std::function<void()> &write);

// Deletes the secret of target (a target that holds none counts as done), then runs write,
// with the same undo as saveKeyWith.
void removeKeyWith(
    const QString &target, const QString &refusal, const std::function<void()> &write);

} // namespace tarq
