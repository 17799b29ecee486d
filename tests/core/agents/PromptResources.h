#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// The roles that have a system prompt of their own, and the compiled-in text of a prompt
// read straight from the resource, shared by the agent tests.
namespace tarq::test {

using namespace Qt::StringLiterals;

inline QStringList promptRoles()
{
    return {u"orchestrator"_s, u"planner"_s, u"requirements_judge"_s, u"architecture_judge"_s,
        u"risk_judge"_s, u"structure"_s, u"dependency_judge"_s, u"maintainability_judge"_s,
        u"coding"_s, u"correctness_reviewer"_s, u"integration_reviewer"_s, u"observer"_s,
        u"validator"_s, u"coordinator"_s, u"specialist"_s, u"workflow_reviewer"_s, u"chat"_s,
        u"chat_router"_s};
}

// The resource ":/prompts/<role>.md" as UTF-8 text, or a null string when there is none.
inline QString promptResource(const QString &role)
{
    QFile file(u":/prompts/"_s + role + u".md"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace tarq::test
