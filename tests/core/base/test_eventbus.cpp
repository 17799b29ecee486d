/*
 * Pins down what a listener can rely on when EventBus publishes: publish() turns its arguments
 * into one JSON record with an id and a time of its own, and emits it through the event signal
 * before returning. The tests watch that signal with a connected lambda or a QSignalSpy, each on
 * its own bus.
 */
#include "base/EventBus.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

class TestEventBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listenerHasRunWhenPublishReturns();
    void recordCarriesEveryKey();
    void emptyDataIsStillAnObject();
    void aThrowingListenerStopsAtPublish();
};

void TestEventBus::listenerHasRunWhenPublishReturns()
{
    tarq::EventBus bus;
    QList<QJsonObject> seen;
    connect(
        &bus, &tarq::EventBus::event, this, [&](const QJsonObject &event) { seen.append(event); });
    bus.publish(u"t1"_s, u"PhaseChanged"_s, u"INTAKE"_s, {{u"phase"_s, u"INTAKE"_s}});
    // No event loop has run since publish(), so a queued delivery would leave the list empty here.
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().value(u"type"_s).toString(), u"PhaseChanged"_s);
}

void TestEventBus::recordCarriesEveryKey()
{
    tarq::EventBus bus;
    QSignalSpy spy(&bus, &tarq::EventBus::event);
    const QJsonObject data {{u"path"_s, u"index.html"_s}};
    bus.publish(u"task-7"_s, u"FileModified"_s, u"Файл записан"_s, data);
    bus.publish(QString(), u"CustomType"_s, QString(), data);
    QCOMPARE(spy.size(), 2);

    const QJsonObject first = spy.at(0).at(0).toJsonObject();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical; comparing whole
    // lists also rules out extra keys.
    QCOMPARE(first.keys(),
        (QStringList {u"data"_s, u"id"_s, u"message"_s, u"task_id"_s, u"time"_s, u"type"_s}));
    QCOMPARE(first.value(u"task_id"_s).toString(), u"task-7"_s);
    QCOMPARE(first.value(u"message"_s).toString(), u"Файл записан"_s);
    QCOMPARE(first.value(u"data"_s).toObject(), data);
    QCOMPARE(first.value(u"id"_s).toString().size(), 36);
    QVERIFY(first.value(u"time"_s).toString().endsWith(u'Z'));

    const QJsonObject second = spy.at(1).at(0).toJsonObject();
    QCOMPARE(second.value(u"type"_s).toString(), u"CustomType"_s);
    QCOMPARE(second.value(u"task_id"_s).toString(), QString());
    QVERIFY(second.value(u"id"_s) != first.value(u"id"_s));
}

void TestEventBus::emptyDataIsStillAnObject()
{
    tarq::EventBus bus;
    QSignalSpy spy(&bus, &tarq::EventBus::event);
    bus.publish(u"t"_s, u"TaskResumed"_s, u"Scheduling resumed"_s);
    const QJsonObject record = spy.at(0).at(0).toJsonObject();
    // This has to be checked separately, because toObject() turns a null or missing value into an
    // empty object too.
    QVERIFY(record.value(u"data"_s).isObject());
    QCOMPARE(record.value(u"data"_s).toObject(), QJsonObject());
}

void TestEventBus::aThrowingListenerStopsAtPublish()
{
    tarq::EventBus bus;
    connect(&bus, &tarq::EventBus::event, this,
        [](const QJsonObject &) { throw std::runtime_error("listener broke"); });
    // Must come before publish(). QtTest also fails the test if this exact warning never appears.
    QTest::ignoreMessage(QtWarningMsg, "A listener of FileModified failed: listener broke");
    // Stays false if the exception escapes publish(), since the catch below swallows it.
    bool published = false;
    try {
        bus.publish(u"t"_s, u"FileModified"_s, u"index.html"_s);
        published = true;
    } catch (...) { }
    QVERIFY(published);
}

QTEST_GUILESS_MAIN(TestEventBus)
#include "test_eventbus.moc"
