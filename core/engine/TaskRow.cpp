/*
 * Works on its own copy of the run, so the caller's object keeps every field.
 */
#include "engine/TaskRow.h"

#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace tarq {

QJsonObject trimmedRun(QJsonObject run)
{
    run.remove(u"context"_s);
    run.remove(u"system_prompt"_s);
    const QJsonObject output = run.value(u"output").toObject();
    QJsonObject summary;
    // All three keys are written each time; an output that is no object gives three nulls.
    for (const QString &key : {u"summary"_s, u"verdict"_s, u"issues"_s})
        summary.insert(key, output.contains(key) ? output.value(key) : QJsonValue());
    run.insert(u"output"_s, summary);
    return run;
}

} // namespace tarq
