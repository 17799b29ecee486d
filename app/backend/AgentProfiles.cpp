/*
 * Joins separate sections of the preference object into uniform rows. A built-in role starts from
 * its "role_skills" record and a custom agent from its roster record, and both look up their
 * endpoint by id in "agent_api". A missing section reads as empty, so the built-in rows appear
 * even for an empty object.
 */
#include "AgentProfiles.h"

#include "BuiltInRoles.h"

#include "engine/Narrator.h"

#include <QJsonArray>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

QJsonValue endpointOf(const QJsonObject &endpoints, const QString &agentId)
{
    const QJsonValue entry = endpoints.value(agentId);
    // Inserting an undefined value into a QJsonObject removes the key, so null is what keeps "api"
    // in the row.
    return entry.isUndefined() ? QJsonValue(QJsonValue::Null) : entry;
}

} // namespace

QVariantList agentProfilesOf(const QJsonObject &preferences)
{
    const QJsonArray disabled = preferences.value(u"disabled_agents").toArray();
    const QJsonObject skills = preferences.value(u"role_skills").toObject();
    const QJsonObject endpoints = preferences.value(u"agent_api").toObject();
    QVariantList rows;
    for (const QString &role : builtInRoles()) {
        // The stored record comes first, so the fields inserted below replace any of the same
        // name.
        QJsonObject row = skills.value(role).toObject();
        row.remove(u"instructions"_s);
        row.insert(u"id"_s, role);
        row.insert(u"name"_s, Narrator::role(role));
        row.insert(u"enabled"_s, !disabled.contains(QJsonValue(role)));
        row.insert(u"custom"_s, false);
        row.insert(u"parent"_s, QString());
        row.insert(u"api"_s, endpointOf(endpoints, role));
        rows.append(row.toVariantMap());
    }
    for (const QJsonValue &element : preferences.value(u"custom_agents").toArray()) {
        QJsonObject row = element.toObject();
        row.remove(u"instructions"_s);
        row.insert(u"custom"_s, true);
        row.insert(u"api"_s, endpointOf(endpoints, row.value(u"id").toString()));
        rows.append(row.toVariantMap());
    }
    return rows;
}

} // namespace tarq
