/*
 * Stores non-empty chat messages as JSON rows under their conversation, and switches the selection
 * to a new conversation while no work is running.
 */
#include "Backend.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

void Backend::addChat(
    const QString &conversation, const QString &role, const QString &content, const QString &kind)
{
    if (content.isEmpty())
        return;
    // One id serves as both row key and JSON field, so the two match.
    const QString rowId = id();
    store.put(u"messages"_s, rowId, conversation,
        QJsonObject {
            {u"id"_s, rowId},
            {u"role"_s, role},
            {u"content"_s, content},
            {u"kind"_s, kind},
            {u"time"_s, now()},
        });
    notifyUi();
}

void Backend::newConversation()
{
    guard([this] {
        // A refusal throws before the assignment, so the earlier selection stays.
        require(!engine.busy() && !chatBusy, u"Дождитесь завершения текущей работы."_s);
        selectedTaskId = u"new"_s;
    });
}

} // namespace tarq
