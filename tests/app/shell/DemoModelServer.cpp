#include "DemoModelServer.h"

#include "ProviderTestKit.h"

#include "base/Core.h"
#include "providers/MockProvider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

using namespace Qt::StringLiterals;

namespace tarq::test {

namespace {

// The script plays a build of the chosen project for a request that speaks of building (even
// of doing without one), whose command needs the user's approval; here it always plays its
// calculator, which runs to the end on the agents' answers alone.
QJsonObject calculatorJob(QJsonObject input)
{
    QJsonObject task = input.value(u"task").toObject();
    if (task.contains(u"original_request"))
        task.insert(u"original_request"_s, u"Создай калькулятор"_s);
    input.insert(u"task"_s, task);
    return input;
}

HttpReply answerAsTheScript(const HttpRequest &request)
{
    const QJsonArray messages = request.json().value(u"messages").toArray();
    try {
        const LLMRequest asked {
            .id = {},
            .role = roleOfSystemPrompt(messages.at(0)[u"content"].toString()),
            .system = {},
            .input = calculatorJob(parseObject(messages.at(1)[u"content"].toString())),
            .maxTokens = 0,
        };
        return HttpReply::events({chatDelta(json(MockProvider::respond(asked))), chatFinish(),
            chatUsage(100, 50), streamDone()});
    } catch (const std::exception &failure) {
        // Not an agent's request: the client sees an endpoint that refuses it.
        return HttpReply::json(
            {{u"error"_s, QJsonObject {{u"message"_s, errorText(failure)}}}}, 400);
    }
}

} // namespace

DemoModelServer::DemoModelServer()
{
    server.route("POST"_ba, "/v1/chat/completions"_ba, answerAsTheScript);
}

QString DemoModelServer::baseUrl() const
{
    return server.url(u"/v1"_s).toString();
}

QString roleOfSystemPrompt(const QString &system)
{
    QString role;
    qsizetype longest = -1;
    const QDir prompts(u":/prompts"_s);
    for (const QString &name : prompts.entryList(QDir::Files)) {
        QFile file(prompts.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString prompt = QString::fromUtf8(file.readAll());
        if (prompt.size() > longest && system.startsWith(prompt)) {
            longest = prompt.size();
            role = QFileInfo(name).completeBaseName();
        }
    }
    return role;
}

} // namespace tarq::test
