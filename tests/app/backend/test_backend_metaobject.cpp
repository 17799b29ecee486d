/*
 * Compares the static meta-object of tarq::Backend with hand-written tables of its signals,
 * invokables and properties. The _data functions turn each table entry into a row with its
 * expected index, and the test functions look the member up by name and compare its place and
 * traits. placeOf lowers an expected index by the number of earlier entries listed in
 * notYetMerged, and a separate test compares the totals, which catches members the tables do not
 * name. One backend, opened in initTestCase, serves the property reads first and the calls that
 * change it last.
 */
#include "BackendTestKit.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSet>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

// The interface the window reaches through the meta-object, entry by entry and in its order:
// the QML engine calls invokables and reads properties by index, so a member declared out of
// place is a different interface even when every name is right.
namespace {

// One expected invokable. Its position in the table is part of the expectation: row 0 belongs at
// method index 6, right after the signals.
struct Invokable
{
    // Written in Qt's normalized form, without spaces, const or references, because indexOfMethod
    // compares the text as it stands.
    const char *signature;
    // The return type as QMetaMethod::typeName spells it, "void" included.
    const char *result;
    bool isConst = false;
    bool defaultForm = false; // the member above it with its trailing arguments left out
};

// Method indices 6 to 67, after the six signals.
const Invokable invokables[] = {
    {"attachFiles(QVariantList)", "void"},
    {"removeAttachment(QString)", "void"},
    {"loadModels(QString,QString,QString)", "void"},
    {"loadModels(QString,QString)", "void", false, true},
    {"connectProvider(QString,QString,QString)", "void"},
    {"forgetProvider(QString)", "void"},
    {"setAgentApi(QString,QString,QString,QString)", "void"},
    {"addMediaAgent(QString)", "QString"},
    {"pinAsset(QString,QString)", "void"},
    {"saveNetwork(QString)", "void"},
    {"loadNetwork(QString)", "void"},
    {"cancelQueued(QString)", "void"},
    {"resumeQueue()", "void"},
    {"fileContent(QString)", "QString", true},
    {"runDetails(QString)", "QVariantMap", true},
    {"sendMessage(QString)", "void"},
    {"connectQwen(QString)", "void"},
    {"renameTask(QString,QString)", "void"},
    {"archiveTask(QString)", "void"},
    {"discuss(QString)", "void"},
    {"testConnection()", "void"},
    {"newConversation()", "void"},
    {"phaseLabel(QString)", "QString", true},
    {"statusLabel(QString)", "QString", true},
    {"roleLabel(QString)", "QString", true},
    {"resultReport()", "QString", true},
    {"openFile(QString)", "void"},
    {"createProject(QString,QString)", "void"},
    {"selectProject(QString)", "void"},
    {"selectTask(QString)", "void"},
    {"start(QString,bool,int,QString,QString)", "void"},
    {"clarify(QString)", "void"},
    {"pause()", "void"},
    {"resume()", "void"},
    {"stop()", "void"},
    {"runPreview()", "void"},
    {"approve(QString,bool)", "void"},
    {"setPriority(QString,int)", "void"},
    {"saveSettings(bool,QString,QString,QString,int)", "void"},
    {"addMemory(QString,QString)", "void"},
    {"fileHistory(QString)", "QString", true},
    {"search(QString)", "QString", true},
    {"rollback(QString)", "void"},
    {"openWorkspace()", "void"},
    {"defaultFolder()", "QString", true},
    {"renderBackground(double,int,int)", "void"},
    {"setPreference(QString,QVariant)", "void"},
    {"setAgentEnabled(QString,bool)", "void"},
    {"setAgentTasks(QString,QStringList)", "void"},
    {"addAgent(QString,QString,QString,int,QString)", "QString"},
    {"addAgent(QString,QString,QString,int)", "QString", false, true},
    {"addAgent(QString,QString,QString)", "QString", false, true},
    {"setAgentSkill(QString,QString)", "void"},
    {"configureAgent(QString,QString,int,QString)", "void"},
    {"connectAgents(QString,QString)", "void"},
    {"unlinkAgents(QString,QString)", "void"},
    {"addWorkflowTemplate()", "void"},
    {"linkAgent(QString,QString)", "void"},
    {"removeAgent(QString)", "void"},
    {"discoverMcp()", "void"},
    {"connectMcp(QString)", "void"},
    {"disconnectMcp(QString)", "void"},
};

using Signal = void (tarq::Backend::*)();

// Each signal by name and by member pointer. The name serves the lookup by text, the pointer the
// lookup that typed connections use, and both must lead to the same index.
const std::pair<const char *, Signal> signalTable[] = {
    {"preferencesChanged", &tarq::Backend::preferencesChanged},
    {"backgroundChanged", &tarq::Backend::backgroundChanged},
    {"connectorsChanged", &tarq::Backend::connectorsChanged},
    {"streamChanged", &tarq::Backend::streamChanged},
    {"changed", &tarq::Backend::changed},
    {"chatChanged", &tarq::Backend::chatChanged},
};

// One expected property. The table has no field for write access, since the test demands that
// every property is read-only.
struct Property
{
    const char *name;
    const char *type;
    // The name of the notify signal without parentheses; the test adds "()" to look it up.
    const char *notify;
};

// In index order, counted from the class's own first property: "state" is 0 and "backgroundError"
// is 29.
const Property properties[] = {
    {"state", "QVariantMap", "changed"},
    {"uiState", "QVariantMap", "changed"},
    {"projects", "QVariantList", "changed"},
    {"tasks", "QVariantList", "changed"},
    {"events", "QVariantList", "changed"},
    {"files", "QVariantList", "changed"},
    {"memory", "QVariantList", "changed"},
    {"checkpoints", "QVariantList", "changed"},
    {"projectName", "QString", "changed"},
    {"root", "QString", "changed"},
    {"message", "QString", "changed"},
    {"settings", "QVariantMap", "changed"},
    {"chat", "QVariantList", "chatChanged"},
    {"chatBusy", "bool", "changed"},
    {"apiTesting", "bool", "changed"},
    {"apiStatus", "QString", "changed"},
    {"streamNote", "QString", "streamChanged"},
    {"queue", "QVariantList", "changed"},
    {"queuePaused", "bool", "changed"},
    {"preferences", "QVariantMap", "preferencesChanged"},
    {"agentProfiles", "QVariantList", "preferencesChanged"},
    {"mcpServers", "QVariantList", "connectorsChanged"},
    {"attachments", "QVariantList", "changed"},
    {"importing", "bool", "changed"},
    {"models", "QVariantList", "changed"},
    {"modelsLoading", "bool", "changed"},
    {"modelCatalogOwner", "QString", "changed"},
    {"hasApiKey", "bool", "changed"},
    {"backgroundFrame", "QVariantList", "backgroundChanged"},
    {"backgroundError", "QString", "backgroundChanged"},
};

// Entries that branches still being merged declare: each row is expected to fail, naming the
// member, and every entry after it sits one place earlier until it arrives. Empty once the
// whole interface is in.
const QSet<QByteArray> notYetMerged {};

// Where an entry of the table sits while the entries before it that are not merged yet are
// missing.
template<typename Entry, typename Key>
int placeOf(const Entry *table, int index, const Key &key)
{
    // If two of the entries before index 10 are still awaited, the entry is expected at 10 - 2 =
    // 8. With an empty set the result is the index itself.
    int missing = 0;
    for (int before = 0; before < index; ++before)
        missing += notYetMerged.contains(key(table[before])) ? 1 : 0;
    return index - missing;
}

// The key by which placeOf finds an invokable in notYetMerged. The full signature is needed
// because overloads share a name: loadModels has two entries and addAgent three.
QByteArray signatureOf(const Invokable &entry)
{
    return entry.signature;
}

// The key for properties, whose plain name is unique in the table.
QByteArray nameOf(const Property &entry)
{
    return entry.name;
}

// The counts come from the tables, so adding a row also raises the totals that
// theInterfaceHasItsSize expects.
constexpr int signalCount = int(std::size(signalTable));
constexpr int invokableCount = int(std::size(invokables));
constexpr int propertyCount = int(std::size(properties));

// Passing the table's size as the index makes placeOf look at every entry and return how many
// should be present; the rest are awaited. The index may equal the size because placeOf reads only
// entries before it.
int awaitedInvokables()
{
    return invokableCount - placeOf(invokables, invokableCount, signatureOf);
}

int awaitedProperties()
{
    return propertyCount - placeOf(properties, propertyCount, nameOf);
}

} // namespace

class BackendMetaObjectTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once, before the other tests.
    void initTestCase();
    void theInterfaceHasItsSize();
    void signalsComeFirstInTheirOrder_data();
    void signalsComeFirstInTheirOrder();
    void invokablesFollowInTheirOrder_data();
    void invokablesFollowInTheirOrder();
    void propertiesAreReadOnlyInTheirOrder_data();
    void propertiesAreReadOnlyInTheirOrder();
    // Qt Test runs slots in the order of declaration. This one adds an agent and sets message, so
    // it has to stay after the property test, which reads the same backend in its first-start
    // state.
    void defaultFormsCallTheFullMember();

private:
    // An empty data folder, whose properties are read back; the calls come last.
    BackendKit firstStart;
};

void BackendMetaObjectTest::initTestCase()
{
    // No project is opened, so the properties are read with nothing selected.
    firstStart.open();
}

void BackendMetaObjectTest::theInterfaceHasItsSize()
{
    // The counts of a meta-object include those inherited from QObject. Subtracting the offset
    // leaves what Backend itself declares.
    const QMetaObject &meta = tarq::Backend::staticMetaObject;
    // 6 signals and 62 invokable entries; no slot, nothing else.
    if (awaitedInvokables() > 0)
        QEXPECT_FAIL("", "invokables of branches not merged yet are missing", Continue);
    // An announced failure applies to the next check alone, and with Continue the function goes on
    // after it. Should the total match although entries are awaited, Qt Test reports an unexpected
    // pass, which also fails.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), signalCount + invokableCount);
    if (awaitedProperties() > 0)
        QEXPECT_FAIL("", "properties of branches not merged yet are missing", Continue);
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), propertyCount);
    // What is there is all the table holds.
    QCOMPARE(meta.methodCount() - meta.methodOffset(),
        signalCount + invokableCount - awaitedInvokables());
    // The same totals less the awaited entries. This check has no failure announced, so a member
    // missing from both the table and notYetMerged shows up here.
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), propertyCount - awaitedProperties());
    // Class infos, enums and invokable constructors would also widen the interface, so none may
    // appear.
    QCOMPARE(meta.classInfoCount() - meta.classInfoOffset(), 0);
    QCOMPARE(meta.enumeratorCount() - meta.enumeratorOffset(), 0);
    QCOMPARE(meta.constructorCount(), 0);
}

void BackendMetaObjectTest::signalsComeFirstInTheirOrder_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("name");
    // The index is the signal's place among Backend's own methods, so the test adds methodOffset
    // to it.
    for (int index = 0; index < signalCount; ++index)
        QTest::newRow(signalTable[index].first) << index << QByteArray(signalTable[index].first);
}

void BackendMetaObjectTest::signalsComeFirstInTheirOrder()
{
    QFETCH(int, index);
    QFETCH(QByteArray, name);

    const QMetaObject &meta = tarq::Backend::staticMetaObject;
    const QMetaMethod method = meta.method(meta.methodOffset() + index);
    QCOMPARE(method.methodType(), QMetaMethod::Signal);
    QCOMPARE(method.name(), name);
    // The signals carry no values: a receiver reads the properties again after being told of a
    // change.
    QCOMPARE(method.parameterCount(), 0);
    QCOMPARE(method.returnMetaType(), QMetaType::fromType<void>());
    QCOMPARE(method.access(), QMetaMethod::Public);
    // indexOfSignal answers with an index over the whole class hierarchy, hence the offset on the
    // right-hand side.
    QCOMPARE(meta.indexOfSignal(name + "()"), meta.methodOffset() + index);
    // Typed connections find the signal by its member function.
    QCOMPARE(QMetaMethod::fromSignal(signalTable[index].second).methodIndex(),
        meta.methodOffset() + index);
}

void BackendMetaObjectTest::invokablesFollowInTheirOrder_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<bool>("isConst");
    QTest::addColumn<bool>("defaultForm");
    for (int row = 0; row < invokableCount; ++row) {
        const Invokable &entry = invokables[row];
        // The place in the finished interface, used for the row's name, so names stay the same
        // while entries are awaited. The expected index below may be lower. Row 2, for example, is
        // named "8 loadModels(QString,QString,QString)".
        const int index = signalCount + row;
        QTest::addRow("%d %s", index, entry.signature)
            << signalCount + placeOf(invokables, row, signatureOf) << QByteArray(entry.signature)
            << QByteArray(entry.result) << entry.isConst << entry.defaultForm;
    }
}

void BackendMetaObjectTest::invokablesFollowInTheirOrder()
{
    QFETCH(int, index);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, result);
    QFETCH(bool, isConst);
    QFETCH(bool, defaultForm);

    const QMetaObject &meta = tarq::Backend::staticMetaObject;
    // The result is -1 when no method has exactly this signature. The lookup goes by signature, so
    // a misplaced member fails at the index comparison and not as missing.
    const int found = meta.indexOfMethod(signature);
    if (notYetMerged.contains(signature))
        QEXPECT_FAIL(
            "", qPrintable(u"not on main yet: "_s + QString::fromLatin1(signature)), Abort);
    // For an awaited entry this check is expected to fail, and Abort then ends the row before
    // method(-1) is used. Once the member has arrived, the check passes unexpectedly and the row
    // fails until the entry leaves notYetMerged.
    QVERIFY2(found >= 0, signature.constData());
    const QMetaMethod method = meta.method(found);
    QCOMPARE(found - meta.methodOffset(), index);
    // Q_INVOKABLE members are reported as Method; a member declared as a slot would be reported as
    // Slot.
    QCOMPARE(method.methodType(), QMetaMethod::Method);
    QCOMPARE(method.access(), QMetaMethod::Public);
    QCOMPARE(QByteArray(method.typeName()), result);
    QCOMPARE(method.isConst(), isConst);
    // moc records an additional method, marked Cloned, for each trailing default argument that can
    // be left out. This tells such a form from an overload written by hand.
    QCOMPARE(bool(method.attributes() & QMetaMethod::Cloned), defaultForm);
}

void BackendMetaObjectTest::propertiesAreReadOnlyInTheirOrder_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("notify");
    for (int row = 0; row < propertyCount; ++row) {
        const Property &entry = properties[row];
        // Properties are numbered apart from methods, so no signal count is added: row 0 is
        // expected at index 0.
        QTest::addRow("%d %s", row, entry.name)
            << placeOf(properties, row, nameOf) << QByteArray(entry.name) << QByteArray(entry.type)
            << QByteArray(entry.notify);
    }
}

// Read back through the meta-object, as the QML engine reads them, on a first start.
void BackendMetaObjectTest::propertiesAreReadOnlyInTheirOrder()
{
    QFETCH(int, index);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, notify);

    const QMetaObject &meta = tarq::Backend::staticMetaObject;
    const int found = meta.indexOfProperty(name);
    if (notYetMerged.contains(name))
        QEXPECT_FAIL("", qPrintable(u"not on main yet: "_s + QString::fromLatin1(name)), Abort);
    // As with the invokables, an awaited property stops here with its expected failure, so
    // property(-1) is not reached.
    QVERIFY2(found >= 0, name.constData());
    const QMetaProperty property = meta.property(found);
    QCOMPARE(found - meta.propertyOffset(), index);
    QCOMPARE(QByteArray(property.typeName()), type);
    QVERIFY(property.isReadable());
    // With neither a setter nor a reset, the window has to change these values through the
    // invokables.
    QVERIFY(!property.isWritable());
    QVERIFY(!property.isResettable());
    QVERIFY(property.hasNotifySignal());
    QCOMPARE(property.notifySignal().name(), notify);
    // Comparing the index as well as the name makes sure that the notifier is the signal of the
    // signal table.
    QCOMPARE(property.notifySignal().methodIndex(), meta.indexOfSignal(notify + "()"));

    const QVariant value = property.read(firstStart.backend.get());
    // The value must have exactly the declared type. A read that failed would give an invalid
    // QVariant and be noticed here.
    QCOMPARE(value.metaType(), property.metaType());
}

// The shorter forms reach the full member with the values the interface promises.
void BackendMetaObjectTest::defaultFormsCallTheFullMember()
{
    tarq::Backend &backend = *firstStart.backend;
    const QMetaObject &meta = tarq::Backend::staticMetaObject;

    QString added;
    // The signature picks the cloned form that leaves out both the priority and the last text.
    const QMetaMethod three = meta.method(meta.indexOfMethod("addAgent(QString,QString,QString)"));
    // A direct connection runs the call before invoke returns, so the returned id is in added when
    // it is compared below.
    QVERIFY(three.invoke(&backend, Qt::DirectConnection, Q_RETURN_ARG(QString, added),
        Q_ARG(QString, u"Дизайнер"_s), Q_ARG(QString, u"coding"_s), Q_ARG(QString, QString())));
    const QJsonArray agents = backend.customAgents();
    QCOMPARE(agents.size(), 1);
    QCOMPARE(agents.first()[u"id"].toString(), added);
    // The priority was left out of the call, so 50 has to come from the default argument. The
    // empty rules on the next line are the other default.
    QCOMPARE(agents.first()[u"priority"].toInt(), 50);
    QCOMPARE(agents.first()[u"rules"].toString(), QString());

    // No key is stored, so the list is refused; the request still names the main model.
    backend.catalogAgent = u"coding"_s;
    // catalogAgent has just been set to another agent, so the empty agent seen below can only come
    // from the default of the omitted third argument.
    const QMetaMethod two = meta.method(meta.indexOfMethod("loadModels(QString,QString)"));
    QVERIFY(two.invoke(
        &backend, Qt::DirectConnection, Q_ARG(QString, u"OpenAI"_s), Q_ARG(QString, QString())));
    // The owner is the preset, a slash and the agent. With an empty agent, which stands for the
    // main model, it ends in the slash.
    QCOMPARE(backend.property("modelCatalogOwner").toString(), u"OpenAI/"_s);
    QCOMPARE(backend.message, u"Добавьте ключ, чтобы получить доступные модели"_s);
}

QTEST_GUILESS_MAIN(BackendMetaObjectTest)
#include "test_backend_metaobject.moc"
