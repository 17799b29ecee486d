/*
 * Fills in placeholders by plain substitution: the free function depends only on its arguments,
 * and McpClient::expand() supplies the live values, namely the last scanned root, the home folder
 * and the current environment.
 */
#include "mcp/McpExpansion.h"

#include "mcp/McpClient.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace tarq {

QString expandMcpPlaceholders(QString text, const McpExpansionContext &context)
{
    text.replace(u"${workspaceFolder}"_s, context.workspaceFolder, Qt::CaseSensitive);
    text.replace(u"${userHome}"_s, context.userHome, Qt::CaseSensitive);
    const QStringList names = context.environment.keys();
    for (const QString &name : names) {
        const QString value = context.environment.value(name);
        text.replace(u"${env:"_s + name + u'}', value, Qt::CaseSensitive);
        // With HOME set to "/home/a", "%home%/x" becomes "/home/a/x"; a name the environment lacks
        // stays as written.
        text.replace(u'%' + name + u'%', value, Qt::CaseInsensitive);
    }
    return text;
}

QString McpClient::expand(const QString &text) const
{
    return expandMcpPlaceholders(text,
        {
            .workspaceFolder = projectRoot,
            .userHome = QDir::homePath(),
            .environment = QProcessEnvironment::systemEnvironment(),
        });
}

} // namespace tarq
