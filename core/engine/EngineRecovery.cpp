#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "model/LinkWalk.h"

#include <QSet>

using namespace Qt::StringLiterals;

// A failed check of the project sends its output back to the code it checks, a few times,
// before the task gives up.

namespace tarq {

namespace {

// The most recovery cycles one check gets.
constexpr int recoveryCycles = 3;
// Of a long output only the end is kept: that is where compilers and test runners put the
// summary and the first error that stopped them.
constexpr qsizetype outputTail = 16000;

// A code node in one of these is being written or reviewed right now; queueing it again would
// start a second coding job beside the first.
bool inFlight(const Node &node)
{
    return node.status == Status::Running || node.status == Status::Reviewing
        || node.status == Status::RevisionRequired;
}

// Every node the failed one depends on, directly or through others.
QSet<QString> upstreamOf(const TaskGraph &graph, const Node &failed)
{
    const QStringList found = reachable(failed.id, [&graph](const QString &id) {
        QStringList links;
        for (const Node &node : graph.nodes) {
            if (node.id == id)
                links.append(node.dependencies);
        }
        return links;
    });
    return QSet<QString>(found.cbegin(), found.cend());
}

QJsonObject fixRecord(const QJsonObject &command, const QJsonObject &result)
{
    QJsonObject fix {
        {u"issues"_s, QJsonArray {u"Реальная проверка завершилась ошибкой"_s}},
        {u"command"_s, command},
        {u"stdout"_s, rightWhole(result.value(u"stdout").toString(), outputTail)},
        {u"stderr"_s, rightWhole(result.value(u"stderr").toString(), outputTail)},
        {u"required_changes"_s,
            QJsonArray {
                u"Исправь причину ошибки в своём файле. Не отключай тесты и не скрывай ошибки."_s}},
    };
    if (result.contains(u"error"))
        fix.insert(u"error"_s, result.value(u"error"));
    return fix;
}

} // namespace

void Engine::recoverVerification(int index, const QJsonObject &result)
{
    const Node failed = graph.nodes.at(index);
    if (!failed.input.value(u"verification").toBool()) {
        fail(u"Команда завершилась ошибкой. Подробности сохранены в журнале инструмента."_s);
        return;
    }
    const int attempts = failed.input.value(u"recovery_attempts").toInt();
    if (attempts >= recoveryCycles) {
        fail(u"Проверка не прошла после трёх циклов исправления. Файлы и журнал сохранены."_s);
        return;
    }
    const QSet<QString> upstream = upstreamOf(graph, failed);
    const QJsonObject fix = fixRecord(failed.input, result);
    int blamed = 0;
    for (Node &node : graph.nodes) {
        if (node.kind != u"code" || !upstream.contains(node.id))
            continue;
        ++blamed;
        // Its repair is under way; the check waits for it and runs again afterwards.
        if (inFlight(node))
            continue;
        node.status = Status::Queued;
        node.input.insert(u"recovery_fixes"_s, QJsonArray {fix});
    }
    if (blamed == 0) {
        fail(
            u"Проверка завершилась ошибкой; в плане нет файлов для автоматического исправления."_s);
        return;
    }
    Node &check = graph.nodes[index];
    check.input.insert(u"recovery_attempts"_s, attempts + 1);
    check.status = Status::Queued;
    if (!announce(u"AutomaticCorrection"_s,
            u"Проверка не прошла. Исправляю код, цикл %1 из 3."_s.arg(attempts + 1), fix))
        return;
    if (persist())
        scheduleNodes();
}

} // namespace tarq
