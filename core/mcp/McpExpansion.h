#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace tarq {

// What the placeholders of a server's command line stand for.
struct McpExpansionContext
{
    QString workspaceFolder; // "${workspaceFolder}"
    QString userHome; // "${userHome}"
    QProcessEnvironment environment; // "${env:NAME}" and "%NAME%"
};

// The text with its known placeholders replaced, in this order: "${workspaceFolder}",
// "${userHome}", then for each variable of the environment "${env:NAME}" (exact case) and
// "%NAME%" (any case). Replacement is textual and sequential, so text brought in by one step
// is open to the later ones. Any other "${...}" stays as it is.
QString expandMcpPlaceholders(QString text, const McpExpansionContext &context);

} // namespace tarq
