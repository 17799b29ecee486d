#include "backend/AgentRoles.h"

#include "agents/AgentFactory.h"
#include "store/Store.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// An agent's id, as a revision of a file records its writer, names the agent's role through the
// agent's stored record, read as the window reads it, through the meta-object.
class TestAgentRoles : public QObject
{
    Q_OBJECT

    static QString roleThroughTheWindow(const tarq::AgentRoles &roles, const QString &id)
    {
        QString role;
        const bool called = QMetaObject::invokeMethod(const_cast<tarq::AgentRoles *>(&roles),
            "roleOf", Q_RETURN_ARG(QString, role), Q_ARG(QString, id));
        return called ? role : u"<no roleOf>"_s;
    }

private Q_SLOTS:
    void namesTheRoleOfAStoredAgent_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("role");
        QTest::newRow("the coding agent") << u"coder"_s << u"coding"_s;
        QTest::newRow("an agent of another task") << u"planner-of-t2"_s << u"planner"_s;
        QTest::newRow("an id no agent has") << u"gone"_s << QString();
        QTest::newRow("a record without a role") << u"broken"_s << QString();
        QTest::newRow("the empty id") << QString() << QString();
        QTest::newRow("a rollback") << u"rollback"_s << QString();
    }

    void namesTheRoleOfAStoredAgent()
    {
        QFETCH(QString, id);
        QFETCH(QString, role);
        QTemporaryDir data;
        tarq::Store store(data.filePath(u"tarq.sqlite"_s));
        tarq::Agent coder = tarq::AgentFactory::create(u"coding"_s, u"coding"_s, {}, {});
        coder.id = u"coder"_s;
        tarq::Agent planner = tarq::AgentFactory::create(u"planner"_s, u"planner"_s, {}, {});
        planner.id = u"planner-of-t2"_s;
        store.put(u"agents"_s, coder.id, u"t1"_s, coder.toJson());
        store.put(u"agents"_s, planner.id, u"t2"_s, planner.toJson());
        store.put(u"agents"_s, u"broken"_s, u"t1"_s, QJsonObject {{u"id"_s, u"broken"_s}});

        const tarq::AgentRoles roles(store);
        QCOMPARE(roleThroughTheWindow(roles, id), role);
    }
};

QTEST_GUILESS_MAIN(TestAgentRoles)
#include "test_agentroles.moc"
