#include "Backend.h"

#include "CustomAgents.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

const QString mediaAgentRules
    = u"Проанализируй переданные изображения по запросу пользователя. Опиши наблюдаемые детали, "
      u"текст, композицию и требования для команды. Если пиксели не переданы или модель не "
      u"поддерживает изображения, явно сообщи об этом. Для видео анализируй только "
      u"предоставленные кадры с указанными временами; не утверждай, что слышал звук или видел "
      u"весь ролик. Передай главному агенту подробное описание и требования для плана. Не "
      u"выдумывай содержимое файлов."_s;

} // namespace

// A ready agent that looks at the request's pictures or video frames for the main agent.
QString Backend::addMediaAgent(const QString &type)
{
    QString added;
    guard([&] {
        require(type == u"photo" || type == u"video", u"Неизвестный тип анализа"_s);
        QJsonArray agents = customAgents();
        require(agents.size() < customAgentLimit, u"Можно добавить до 24 ролей"_s);
        const QString agentId = newCustomAgentId();
        agents.append(QJsonObject {
            {u"id"_s, agentId},
            {u"name"_s, type == u"photo" ? u"Анализ фото"_s : u"Анализ кадров видео"_s},
            {u"parent"_s, u"orchestrator"_s},
            {u"mode"_s, u"workflow"_s},
            {u"kind"_s, u"specialist"_s},
            {u"media_analysis"_s, type},
            {u"tasks"_s, QJsonArray {type}},
            {u"priority"_s, 80},
            {u"enabled"_s, true},
            {u"rules"_s, mediaAgentRules},
        });
        saveCustomAgents(agents);
        added = agentId;
    });
    return added;
}

} // namespace tarq
