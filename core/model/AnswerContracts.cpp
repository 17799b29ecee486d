/*
 * Checks a role's answer by picking one contract from the role code and testing the JSON keys that
 * contract needs. The checks share no state and return nothing: a failed require ends the check
 * with its message. A plan is the deepest case, since it is loaded into a graph and validated
 * there.
 */
#include "model/AnswerContracts.h"

#include "base/Core.h"
#include "model/RoleKinds.h"
#include "model/TaskGraph.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype maximumFilesPerNode = 16;

// Exact and case-sensitive; a value that is not a string reads as empty and so fails.
bool isVerdict(const QJsonValue &verdict)
{
    const QString text = verdict.toString();
    return text == u"APPROVE"_s || text == u"REVISE"_s || text == u"REJECT"_s;
}

bool isNonBlankString(const QJsonValue &value)
{
    return value.isString() && !value.toString().trimmed().isEmpty();
}

void checkReview(const QJsonObject &answer)
{
    require(isVerdict(answer.value(u"verdict")), u"Invalid verdict"_s);
    require(answer.value(u"issues").isArray() && answer.value(u"required_changes").isArray(),
        u"Review requires issues and required_changes arrays"_s);
    const QJsonValue confidence = answer.value(u"confidence");
    require(confidence.isDouble() && confidence.toDouble() >= 0.0 && confidence.toDouble() <= 1.0,
        u"Invalid confidence"_s);
}

void checkPlan(const QJsonObject &answer)
{
    const QJsonValue nodes = answer.value(u"nodes");
    require(nodes.isArray(), u"Plan requires nodes"_s);
    // The graph is a temporary: only its throwing matters, and the loaded nodes are dropped.
    TaskGraph().load(nodes.toArray());
}

void checkBrief(const QJsonObject &answer)
{
    require(answer.value(u"requirements").isArray()
            && answer.value(u"acceptance_criteria").isArray()
            && answer.value(u"questions").isArray(),
        u"Invalid task brief"_s);
    require(!answer.value(u"title").toString().isEmpty(), u"Brief title missing"_s);
}

void checkStructure(const QJsonObject &answer)
{
    require(answer.value(u"items").isArray(), u"Structure requires items"_s);
}

void checkCode(const QJsonObject &answer)
{
    // A missing or non-array "files" becomes an empty array and fails the next check. Sixteen
    // files pass, seventeen do not.
    const QJsonArray files = answer.value(u"files").toArray();
    require(!files.isEmpty(), u"Code output needs files"_s);
    require(files.size() <= maximumFilesPerNode, u"Too many files per node"_s);
    for (const QJsonValue &file : files) {
        const QJsonObject entry = file.toObject();
        require(file.isObject() && entry.value(u"path").isString()
                && entry.value(u"content").isString(),
            u"File requires path and content"_s);
    }
}

void checkDecision(const QJsonObject &answer)
{
    // Only a literal false takes the short path, which needs just a non-blank summary. True, a
    // missing key or the string "false" all require a question with options.
    const QJsonValue needsUser = answer.value(u"needs_user");
    if (needsUser.isBool() && !needsUser.toBool()) {
        require(isNonBlankString(answer.value(u"summary")), u"Coordinator summary missing"_s);
        return;
    }
    // Here the summary must be a string but may be empty, while the question may not be blank.
    const QJsonArray options = answer.value(u"options").toArray();
    require(answer.value(u"summary").isString() && isNonBlankString(answer.value(u"question"))
            && !options.isEmpty(),
        u"Главный агент должен вернуть вопрос и варианты."_s);
    for (const QJsonValue &option : options)
        require(option.isString(), u"Вариант должен быть строкой."_s);
}

void checkSummary(const QJsonObject &answer)
{
    require(answer.value(u"summary").isString(), u"Result requires summary"_s);
}

} // namespace

// The verdict test comes first and matches by substring, so a code such as "coding_reviewer" is
// held to the review contract; the later comparisons are exact.
void validateOutput(const QString &role, const QJsonObject &answer)
{
    require(!answer.isEmpty(), u"Empty result"_s);
    if (givesVerdict(role))
        checkReview(answer);
    else if (role == u"planner"_s)
        checkPlan(answer);
    else if (role == u"orchestrator"_s)
        checkBrief(answer);
    else if (role == u"structure"_s)
        checkStructure(answer);
    else if (role == u"coding"_s)
        checkCode(answer);
    else if (role == u"coordinator"_s)
        checkDecision(answer);
    else
        checkSummary(answer);
}

} // namespace tarq
