#pragma once

#include "RowFilter.h"
#include "RowModel.h"

#include <QObject>

namespace tarq {

class Backend;

// The window's long lists as list models, beside the backend (whose interface stays its own):
// the conversation on screen (every row; the rows the message list shows, without the work
// notes; its progress notes), the open project's tasks and the viewed task's events, both
// newest first as the window lists them, and the project's files. Every refresh of the backend
// brings each model up to the backend's list of the same name, and each takes in only the rows
// that changed, so a view keeps its delegates and a refresh costs what changed, not what
// exists. The window publishes it beside the backend; it must not outlive the backend.
class InterfaceModels : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel *chat READ chat CONSTANT)
    Q_PROPERTY(QAbstractItemModel *messages READ messages CONSTANT)
    Q_PROPERTY(QAbstractItemModel *progress READ progress CONSTANT)
    Q_PROPERTY(QAbstractItemModel *tasks READ tasks CONSTANT)
    Q_PROPERTY(QAbstractItemModel *events READ events CONSTANT)
    Q_PROPERTY(QAbstractItemModel *files READ files CONSTANT)

public:
    explicit InterfaceModels(Backend &backend, QObject *parent = nullptr);

    RowModel *chat();
    RowFilter *messages();
    RowFilter *progress();
    RowModel *tasks();
    RowModel *events();
    RowModel *files();

private:
    RowModel chatRows;
    RowFilter messageRows;
    RowFilter progressRows;
    RowModel taskRows;
    RowModel eventRows;
    RowModel fileRows;
};

} // namespace tarq
