#include "InterfaceModels.h"

#include "Backend.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// The backend lists oldest first; the sidebar and the history show the newest first.
QVariantList newestFirst(QVariantList rows)
{
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// The chat rows that the progress card gathers instead of the message list.
const QStringList workNotes {u"progress"_s, u"file"_s};

} // namespace

InterfaceModels::InterfaceModels(Backend &backend, QObject *parent)
    : QObject(parent)
    , chatRows([&backend] { return backend.chat(); })
    , messageRows(chatRows, u"kind"_s, workNotes, RowFilter::Keep::Others)
    , progressRows(chatRows, u"kind"_s, {u"progress"_s}, RowFilter::Keep::Matching)
    , taskRows([&backend] { return newestFirst(backend.tasks()); })
    , eventRows([&backend] { return newestFirst(backend.events()); })
    , fileRows([&backend] { return backend.files(); })
{
    // Connected before the window binds to the backend, so the models are current when its
    // bindings read them.
    connect(&backend, &Backend::changed, this, [this] {
        taskRows.reload();
        eventRows.reload();
        fileRows.reload();
    });
    connect(&backend, &Backend::chatChanged, this, [this] { chatRows.reload(); });
    chatRows.reload();
    taskRows.reload();
    eventRows.reload();
    fileRows.reload();
}

RowModel *InterfaceModels::chat()
{
    return &chatRows;
}

RowFilter *InterfaceModels::messages()
{
    return &messageRows;
}

RowFilter *InterfaceModels::progress()
{
    return &progressRows;
}

RowModel *InterfaceModels::tasks()
{
    return &taskRows;
}

RowModel *InterfaceModels::events()
{
    return &eventRows;
}

RowModel *InterfaceModels::files()
{
    return &fileRows;
}

} // namespace tarq
