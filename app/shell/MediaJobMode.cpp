/*
 * Runs one media job given as JSON text and reports its outcome both as a line on standard output
 * and as the exit code.
 */
#include "shell/MediaJobMode.h"

#include "media/MediaJob.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace tarq {

int runMediaJobMode(const QString &jobText)
{
    const QJsonObject job = QJsonDocument::fromJson(jobText.toUtf8()).object();
    const QJsonObject result = mediaJob(job);
    const QByteArray line = QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    // The comparison is strict about type: a missing "success", the number 1 or the string "true"
    // gives 2.
    return result.value(u"success"_s) == QJsonValue(true) ? 0 : 2;
}

} // namespace tarq
