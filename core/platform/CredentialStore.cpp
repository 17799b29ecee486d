#include "platform/CredentialStore.h"

#include <QByteArray>
#include <QtGlobal>

#include <libsecret/secret.h>

namespace tarq {

namespace {

CredentialStore::MemoryBackend *memoryBackend = nullptr;

// Items carry their schema's name, so lookups never match another program's items that
// happen to have an attribute called "target".
const SecretSchema *schema()
{
    static const SecretSchema credentialSchema = [] {
        SecretSchema s {};
        s.name = "tarq.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &credentialSchema;
}

// True when the call reported no error; the error itself is dropped, as the callers decide
// what to tell the user.
bool succeeded(GError *error)
{
    const bool ok = error == nullptr;
    g_clear_error(&error);
    return ok;
}

} // namespace

bool CredentialStore::save(const QString &target, const QString &secret)
{
    if (memoryBackend) {
        if (!memoryBackend->reachable)
            return false;
        memoryBackend->secrets.insert(target, secret);
        return true;
    }
    const QByteArray name = target.toUtf8();
    const QByteArray bytes = secret.toUtf8();
    // Stored with its length rather than as a C string, so the secret comes back byte for byte.
    SecretValue *value = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    GError *error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT,
        name.constData(), value, nullptr, &error, "target", name.constData(), nullptr);
    secret_value_unref(value);
    return succeeded(error) && stored;
}

QString CredentialStore::read(const QString &target)
{
    if (memoryBackend)
        return memoryBackend->reachable ? memoryBackend->secrets.value(target) : QString();
    const QByteArray name = target.toUtf8();
    GError *error = nullptr;
    SecretValue *value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "target", name.constData(), nullptr);
    g_clear_error(&error);
    if (!value)
        return {};
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    const QString secret = QString::fromUtf8(bytes, qsizetype(length));
    secret_value_unref(value);
    return secret;
}

bool CredentialStore::remove(const QString &target)
{
    if (memoryBackend) {
        if (!memoryBackend->reachable)
            return false;
        memoryBackend->secrets.remove(target);
        return true;
    }
    const QByteArray name = target.toUtf8();
    GError *error = nullptr;
    // False without an error only means there was nothing to remove.
    secret_password_clear_sync(schema(), nullptr, &error, "target", name.constData(), nullptr);
    return succeeded(error);
}

CredentialStore::MemoryBackend::MemoryBackend()
{
    Q_ASSERT(!memoryBackend);
    memoryBackend = this;
}

CredentialStore::MemoryBackend::~MemoryBackend()
{
    memoryBackend = nullptr;
}

} // namespace tarq
