#include "Backend.h"

#include "base/Core.h"

#include <QJSValue>
#include <QJsonValue>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype backgroundLimit = 32000;
constexpr qsizetype layoutNameLimit = 60;
constexpr qsizetype layoutLimit = 20;

// The interface settings; the roster keys change only through their own operations.
const QStringList interfaceKeys {u"glass"_s, u"animations"_s, u"sidebar_width"_s,
    u"inspector_width"_s, u"background_js"_s, u"team_left"_s, u"agent_positions"_s,
    u"ffmpeg_path"_s, u"blender_path"_s, u"computer_access"_s, u"automatic_routing"_s};

// A value from the interface as JSON. A script object may arrive still wrapped for the
// script engine; it is unwrapped into the map or list it stands for.
QJsonValue jsonOf(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return QJsonValue::fromVariant(value.value<QJSValue>().toVariant());
    return QJsonValue::fromVariant(value);
}

// A missing value is stored as null: inserting an undefined value would drop the key.
QJsonValue orNull(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

} // namespace

void Backend::savePreferences(const QJsonObject &next)
{
    store.put(u"settings"_s, u"workspace-ui"_s, QString(), next);
    store.commitBatch();
    preferences = next;
    Q_EMIT preferencesChanged();
}

void Backend::setPreference(const QString &key, const QVariant &value)
{
    guard([&] {
        require(interfaceKeys.contains(key), u"Неизвестная настройка"_s);
        if (key == u"background_js")
            require(value.toString().size() <= backgroundLimit, u"Код фона слишком большой"_s);
        QJsonObject next = preferences;
        next.insert(key, orNull(jsonOf(value)));
        savePreferences(next);
    });
}

void Backend::saveNetwork(const QString &name)
{
    guard([&] {
        require(!name.trimmed().isEmpty(), u"Введите название схемы"_s);
        // Whole characters only: a name cut inside a pair would not survive being stored.
        const QString key = leftWhole(name, layoutNameLimit);
        QJsonObject layouts = preferences.value(u"network_layouts").toObject();
        require(
            layouts.size() < layoutLimit || layouts.contains(key), u"Можно сохранить до 20 схем"_s);
        layouts.insert(key, orNull(preferences.value(u"agent_positions")));
        QJsonObject next = preferences;
        next.insert(u"network_layouts"_s, layouts);
        savePreferences(next);
    });
}

void Backend::loadNetwork(const QString &name)
{
    guard([&] {
        const QJsonObject layouts = preferences.value(u"network_layouts").toObject();
        require(layouts.contains(name), u"Схема не найдена"_s);
        QJsonObject next = preferences;
        next.insert(u"agent_positions"_s, layouts.value(name));
        savePreferences(next);
    });
}

} // namespace tarq
