/*
 * Dispatches a media job by its operation name and turns the outcome into JSON. Search and import
 * build their own results, while edits share one path that checks both files first. A failed check
 * below travels up as an exception, which mediaJob() turns into the error result.
 */
#include "media/MediaJob.h"

#include "base/Core.h"
#include "media/FileSearch.h"
#include "media/JobValues.h"
#include "media/MediaEdits.h"
#include "media/MediaImport.h"
#include "media/MediaPath.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Resolves both paths, makes sure the result is a new file and makes its folder; the edit
// then only has to write output.
QJsonObject edit(const QJsonObject &job, const MediaTimings &timings)
{
    const QString root = jobText(job, u"root"_s);
    const QString input = safeMediaPath(root, jobText(job, u"input"_s));
    const QString output = safeMediaPath(root, jobText(job, u"output"_s));
    // If input and output name the same missing file, the existence check alone would pass. A file
    // appearing at output later is caught only when the edit places its result, as transformObj()
    // does through NewFile.
    require(input != output && !QFileInfo::exists(output),
        u"Результат должен быть новым файлом; оригинал сохраняется."_s);
    require(
        QDir().mkpath(QFileInfo(output).absolutePath()), u"Не удалось создать папку результата"_s);

    const MediaEdit operation = mediaEdit(jobText(job, u"operation"_s));
    require(operation != nullptr, u"Неизвестная операция медиа"_s);
    operation(job, input, output, timings);
    // The caller gets back its own project-relative path, not the resolved one.
    return QJsonObject {
        {u"success"_s, true},
        {u"path"_s, jobText(job, u"output"_s)},
        {u"bytes"_s, QFileInfo(output).size()},
    };
}

QJsonObject run(const QJsonObject &job, const MediaTimings &timings)
{
    const QString operation = jobText(job, u"operation"_s);
    if (operation == u"find_files"_s)
        return findFiles(job);
    if (operation == u"import"_s)
        return importMedia(job, timings);
    // Any other name, even an unknown one, lands here and is refused when mediaEdit() returns
    // null.
    return edit(job, timings);
}

} // namespace

QJsonObject mediaJob(const QJsonObject &job, const MediaTimings &timings)
{
    try {
        return run(job, timings);
    } catch (const std::exception &error) {
        return QJsonObject {{u"success"_s, false}, {u"error"_s, errorText(error)}};
    }
}

} // namespace tarq
