#pragma once

#include <QHash>
#include <QString>

namespace tarq {

// API keys in the desktop's keyring (the Secret Service), one secret per target name that the
// caller builds ("TARQ:" + digest of a base URL, "TARQ:agent:" + an agent id). The keyring is
// the only place a key goes: when it does not answer, saving fails and nothing is kept
// anywhere else. Nothing is thrown and nothing is logged; each call is one blocking round trip.
class CredentialStore
{
public:
    // Stores the secret under the target, replacing what was there. False when not stored.
    static bool save(const QString &target, const QString &secret);
    // The secret of the target; the empty text when there is none or it cannot be read.
    static QString read(const QString &target);
    // True when the target holds no secret afterwards (also when it held none).
    static bool remove(const QString &target);

    // Takes the keyring's place while it lives, so that tests of the code that keeps keys
    // never touch the user's keyring. One at a time; the secrets die with it.
    class MemoryBackend
    {
    public:
        MemoryBackend();
        ~MemoryBackend();
        MemoryBackend(const MemoryBackend &) = delete;
        MemoryBackend &operator=(const MemoryBackend &) = delete;

        QHash<QString, QString> secrets;
        bool reachable = true; // false: acts as a keyring that does not answer
    };
};

} // namespace tarq
