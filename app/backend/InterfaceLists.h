#pragma once

#include "ShownRows.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

// The lists the interface shows, computed from stored records alone and trimmed to what the
// window shows. Each function builds its list anew; ShownLists keeps what it built.
namespace tarq {

// A task in one of these phases has ended and will not go on (exact, case-sensitive codes).
bool endedPhase(const QString &phase);

// The chat column of one conversation: rows, the stored rows oldest first; then, when viewed
// (the task on screen) has ended and no row is of kind "report", its report as
// {role "assistant", kind "report", content}; then, when pending is not empty, the message
// awaiting the chat router as {role "user", content, kind "pending"}. Every user row gets
// "attachments": the records of media (in their order) whose path occurs in its content, each
// with "url", the file URL of its preview under root, when it has one; and, when any is
// attached, "display_content": the content before the attachment list that the composer
// appends.
QVariantList chatView(const QJsonArray &rows, const QJsonObject &viewed, const QString &pending,
    const QJsonArray &media, const QString &root);

// The last 200 of a task's events, oldest first, each with its data reduced to {"path"}
// (null when it had none).
QVariantList eventRows(const QJsonArray &events);

// The tasks not archived (only the JSON value true archives), in their order, each exactly
// {id, phase, spec: {title, original_request}}: the request cut to 200 characters, an empty
// text when it is not text; id, phase and title null when missing.
QVariantList taskRows(const QJsonArray &tasks);

// The file records without their content, then the media records without their excerpts.
QVariantList fileRows(const QJsonArray &files, const QJsonArray &media);

// The same four lists, each remembering what it showed last, so that a read converts only the
// records that changed since (see ShownRows). Every call gives what the function of the same
// name gives for the same arguments; mark is the store's mark of the stored list passed
// (Store::listMark), 0 when it has none.
class ShownLists
{
public:
    QVariantList chat(const QJsonArray &rows, const QJsonObject &viewed, const QString &pending,
        const QJsonArray &media, const QString &root, qint64 mark = 0);
    QVariantList events(const QJsonArray &events, qint64 mark = 0);
    QVariantList tasks(const QJsonArray &tasks);
    QVariantList files(const QJsonArray &files, const QJsonArray &media);

private:
    ShownRows<QVariant> chatMemo;
    std::optional<bool> chatReported; // whether a stored row is a report; unknown until asked
    ShownRows<QVariant> eventMemo;
    ShownRows<QVariant> taskMemo; // invalid for an archived task
    QVariantList tasksShown;
    ShownRows<QVariant> fileMemo;
    ShownRows<QVariant> mediaMemo;
    QVariantList filesShown;
};

} // namespace tarq
