#include "agents/PromptManager.h"

#include "base/Core.h"

#include <QFile>

#include <optional>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Role codes and custom agent ids are single names. The resource system resolves ".."
// segments, so a role holding a slash could name any compiled-in Markdown file; such a
// role has no prompt of its own.
bool isPlainName(const QString &role)
{
    return !role.contains(u'/');
}

std::optional<QString> readPrompt(const QString &role)
{
    QFile file(u":/prompts/"_s + role + u".md"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

} // namespace

QString PromptManager::get(const QString &role)
{
    if (isPlainName(role)) {
        if (std::optional<QString> prompt = readPrompt(role))
            return *prompt;
    }
    std::optional<QString> fallback = readPrompt(u"specialist"_s);
    require(fallback.has_value(), u"Missing role prompt"_s);
    return *fallback;
}

} // namespace tarq
