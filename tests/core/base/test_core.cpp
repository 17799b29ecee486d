/*
 * Exercises the helpers of Core.h (reading a JSON object out of free text, measuring nesting,
 * tallying verdicts, making ids, time stamps and digests, cutting strings) and the repetition
 * count of Observer. Most tests come in pairs: the slot ending in _data fills a table, and QtTest
 * runs its namesake once per row. The tables share no state, but the parsing and nesting rows both
 * lean on nested() to build objects of an exact depth, with 64 levels as the deepest that
 * parseObject accepts.
 */
#include "base/Core.h"
#include "base/Observer.h"

#include "TestSupport.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// An object nested that many levels deep: {"a":{"a":…{}…}}.
QString nested(int levels, const QString &inner = {})
{
    // The innermost pair of braces is one level by itself, hence levels - 1 wrappers: nested(1) is
    // {} and nested(3) is {"a":{"a":{}}}.
    return u"{\"a\":"_s.repeated(levels - 1) + u'{' + inner + u'}' + QString(levels - 1, u'}');
}

} // namespace

class TestCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseObjectFindsTheObject_data();
    void parseObjectFindsTheObject();
    void parseObjectRefuses_data();
    void parseObjectRefuses();
    void jsonNestingCountsObjectsAndArrays_data();
    void jsonNestingCountsObjectsAndArrays();
    void voteFollowsPrecedence_data();
    void voteFollowsPrecedence();
    void idIsLowerCaseUuidV4();
    void nowIsUtcWithMilliseconds();
    void digestIsLowerHexSha256_data();
    void digestIsLowerHexSha256();
    void jsonIsCompactWithSortedKeys();
    void requireThrowsItsMessageAsUtf8();
    void wholeCutsNeverSplitACharacter_data();
    void wholeCutsNeverSplitACharacter();
    void observerCountsFromTheThirdSighting();
};

void TestCore::parseObjectFindsTheObject_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("bare object") << u"{\"a\":1}"_s << u"{\"a\":1}"_s;
    QTest::newRow("object in prose") << u"Here it is: {\"a\": 1} — done."_s << u"{\"a\":1}"_s;
    QTest::newRow("code fence") << u"```json\n{\"verdict\": \"APPROVE\"}\n```"_s
                                << u"{\"verdict\":\"APPROVE\"}"_s;
    QTest::newRow("object inside an array") << u"[{\"a\": [1, 2]}]"_s << u"{\"a\":[1,2]}"_s;
    // The brace inside the string value belongs to the text, so it must not close the object
    // early.
    QTest::newRow("nested braces")
        << u"x {\"a\": {\"b\": \"}\"}} y"_s << u"{\"a\":{\"b\":\"}\"}}"_s;
    QTest::newRow("cyrillic text")
        << u"Ответ: {\"summary\": \"Готово\"}"_s << u"{\"summary\":\"Готово\"}"_s;
    // The last depth accepted; nested(65) is among the refusals below.
    QTest::newRow("nested 64 levels") << nested(64) << nested(64);
}

void TestCore::parseObjectFindsTheObject()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(tarq::json(tarq::parseObject(text)), expected);
}

void TestCore::parseObjectRefuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty text") << QString() << u"Expected a JSON object"_s;
    QTest::newRow("no braces") << u"I could not do it."_s << u"Expected a JSON object"_s;
    // An object cut off before its closing brace gets the same message as a text without braces,
    // not a parser error.
    QTest::newRow("only an opening brace") << u"{ \"a\": 1"_s << u"Expected a JSON object"_s;
    QTest::newRow("braces in the wrong order") << u"} nothing {"_s << u"Expected a JSON object"_s;
    QTest::newRow("array without objects") << u"[1, 2, 3]"_s << u"Expected a JSON object"_s;

    // The parser's own description follows the prefix; compute it the way the parser does.
    const auto invalid = [](const QString &braced) {
        QJsonParseError error;
        QJsonDocument::fromJson(braced.toUtf8(), &error);
        return u"Invalid JSON: "_s + error.errorString();
    };
    // The expected message comes from parsing both objects as one text: such an answer is refused
    // as a whole, and the first object is not picked out of it.
    QTest::newRow("two objects side by side")
        << u"{\"a\":1} {\"b\":2}"_s << invalid(u"{\"a\":1} {\"b\":2}"_s);
    QTest::newRow("trailing comma") << u"{\"a\":1,}"_s << invalid(u"{\"a\":1,}"_s);
    QTest::newRow("single quotes") << u"{'a': 1}"_s << invalid(u"{'a': 1}"_s);
    // Stored inside a run, its context and a review, such an answer could not be read back.
    QTest::newRow("nested deeper than 64 levels")
        << nested(65) << u"Invalid JSON: nested deeper than 64 levels"_s;
    QTest::newRow("nested a thousand levels")
        << u"Ответ: "_s + nested(1000) << u"Invalid JSON: nested deeper than 64 levels"_s;
}

void TestCore::parseObjectRefuses()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    TARQ_VERIFY_THROWS(tarq::parseObject(text), message);
    // Rows with another message must carry a description after the prefix, so a bare "Invalid
    // JSON: " cannot become the expected text.
    if (message != u"Expected a JSON object"_s)
        QVERIFY(message.size() > u"Invalid JSON: "_s.size());
}

void TestCore::jsonNestingCountsObjectsAndArrays_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("nesting");

    QTest::newRow("a bare value") << u"42"_s << 0;
    QTest::newRow("an empty object") << u"{}"_s << 1;
    // Depth counts, not the number of brackets: the outer object is 1, the array 2, the object in
    // it 3 and its empty array 4. The object under c only reaches 2.
    QTest::newRow("an array in an object") << u"{\"a\":[1,{\"b\":[]}],\"c\":{}}"_s << 4;
    QTest::newRow("brackets inside strings do not count")
        << u"{\"a\":\"{[{[\",\"b\":\"]]\"}"_s << 1;
    // The JSON reads {"a":"\"{["}: the escaped quote keeps the string open, so the brackets after
    // it are text.
    QTest::newRow("an escaped quote does not end its string") << u"{\"a\":\"\\\"{[\"}"_s << 1;
    // Here the string is one escaped backslash and ends at the next quote. The two arrays under b
    // therefore count on top of the outer object: 1 + 2 = 3.
    QTest::newRow("an escaped backslash does") << u"{\"a\":\"\\\\\",\"b\":[[]]}"_s << 3;
    QTest::newRow("64 levels") << nested(64) << 64;
    // The count is not capped at the 64 levels parseObject allows; the real depth comes back.
    QTest::newRow("1025 levels") << nested(1025) << 1025;
}

void TestCore::jsonNestingCountsObjectsAndArrays()
{
    QFETCH(QString, text);
    QFETCH(int, nesting);
    QCOMPARE(tarq::jsonNesting(text.toUtf8()), nesting);
}

void TestCore::voteFollowsPrecedence_data()
{
    QTest::addColumn<QJsonArray>("verdicts");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("result");

    const auto v = [](const QJsonValue &verdict) { return QJsonObject {{u"verdict"_s, verdict}}; };
    // An answer without the verdict key at all, unlike v(), which always sets one.
    const QJsonObject none {{u"issues"_s, QJsonArray()}};

    // The number of answers is compared before any verdict is read: two of three is WAIT, although
    // a REJECT is already there.
    QTest::newRow("missing answers wait even with a REJECT")
        << QJsonArray {v(u"REJECT"_s), v(u"APPROVE"_s)} << 3 << u"WAIT"_s;
    QTest::newRow("too many answers wait")
        << QJsonArray {v(u"APPROVE"_s), v(u"APPROVE"_s)} << 1 << u"WAIT"_s;
    // Zero answers match zero expected, so a vote without judges passes instead of waiting
    // forever.
    QTest::newRow("nobody expected") << QJsonArray() << 0 << u"APPROVE"_s;
    QTest::newRow("unanimous approval")
        << QJsonArray {v(u"APPROVE"_s), v(u"APPROVE"_s)} << 2 << u"APPROVE"_s;
    // Verdicts are matched exactly, case included. Whatever is neither APPROVE nor REJECT counts
    // as REVISE, and so do missing, non-string and non-object entries.
    QTest::newRow("lower-case approve revises")
        << QJsonArray {v(u"APPROVE"_s), v(u"approve"_s)} << 2 << u"REVISE"_s;
    QTest::newRow("lower-case reject revises") << QJsonArray {v(u"reject"_s)} << 1 << u"REVISE"_s;
    QTest::newRow("reject beats revise")
        << QJsonArray {v(u"REVISE"_s), v(u"REJECT"_s)} << 2 << u"REJECT"_s;
    QTest::newRow("missing verdict revises")
        << QJsonArray {v(u"APPROVE"_s), none} << 2 << u"REVISE"_s;
    QTest::newRow("missing verdict loses to reject")
        << QJsonArray {none, v(u"REJECT"_s)} << 2 << u"REJECT"_s;
    QTest::newRow("non-string verdict revises") << QJsonArray {v(true)} << 1 << u"REVISE"_s;
    QTest::newRow("non-object entry revises")
        << QJsonArray {v(u"APPROVE"_s), 7} << 2 << u"REVISE"_s;
}

void TestCore::voteFollowsPrecedence()
{
    QFETCH(QJsonArray, verdicts);
    QFETCH(int, expected);
    QFETCH(QString, result);
    const QJsonArray before = verdicts;
    QCOMPARE(tarq::vote(verdicts, expected), result);
    QCOMPARE(verdicts, before);
}

void TestCore::idIsLowerCaseUuidV4()
{
    // The fixed 4 is the UUID version, and 8, 9, a or b opens the group that holds the variant
    // bits. Upper-case digits do not match.
    static const QRegularExpression shape(
        u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString value = tarq::id();
        QVERIFY2(shape.match(value).hasMatch(), qPrintable(value));
        seen.insert(value);
    }
    // The set drops duplicates, so one repeated id would leave fewer than 1000.
    QCOMPARE(seen.size(), 1000);
}

void TestCore::nowIsUtcWithMilliseconds()
{
    static const QRegularExpression shape(
        u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"_s);
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const QString value = tarq::now();
    QVERIFY2(shape.match(value).hasMatch(), qPrintable(value));
    // The trailing Z is what makes Qt read the text as UTC; without an offset it would be taken as
    // local time.
    const QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    QCOMPARE(parsed.timeSpec(), Qt::UTC);
    QVERIFY(parsed >= before);
    QVERIFY(parsed <= QDateTime::currentDateTimeUtc());
}

void TestCore::digestIsLowerHexSha256_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("hex");
    QTest::newRow("empty") << QByteArray()
                           << u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;
    QTest::newRow("abc") << QByteArray("abc")
                         << u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;
}

void TestCore::digestIsLowerHexSha256()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, hex);
    QCOMPARE(tarq::digest(bytes), hex);
}

void TestCore::jsonIsCompactWithSortedKeys()
{
    QCOMPARE(tarq::json({}), u"{}"_s);
    const QJsonObject object {
        {u"b"_s, 1}, {u"a"_s, QJsonArray {u"x"_s, QJsonObject {}}}, {u"c"_s, u"я"_s}};
    QCOMPARE(tarq::json(object), u"{\"a\":[\"x\",{}],\"b\":1,\"c\":\"я\"}"_s);
}

void TestCore::requireThrowsItsMessageAsUtf8()
{
    tarq::require(true, u"never"_s);
    TARQ_VERIFY_THROWS(tarq::require(false, u"Введите ответ."_s), u"Введите ответ."_s);
    // The check above covers the throwing; this one covers the way back, where errorText() has to
    // decode the exception's bytes into the same Cyrillic text.
    try {
        tarq::require(false, u"Нет ожидающего уточнения."_s);
    } catch (const std::runtime_error &error) {
        QCOMPARE(tarq::errorText(error), u"Нет ожидающего уточнения."_s);
    }
}

void TestCore::wholeCutsNeverSplitACharacter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("units");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("tail");

    const QString emoji = u"😀"_s; // one character, two UTF-16 units
    QTest::newRow("shorter than the cut") << u"abc"_s << 10 << u"abc"_s << u"abc"_s;
    QTest::newRow("exact length") << u"abc"_s << 3 << u"abc"_s << u"abc"_s;
    QTest::newRow("plain cut") << u"abcdef"_s << 4 << u"abcd"_s << u"cdef"_s;
    // The units are a, b, high, low, c. The first three end on the high half, so the head shrinks
    // to "ab"; the last three hold the whole pair.
    QTest::newRow("head cut inside a pair drops it")
        << u"ab"_s + emoji + u"c"_s << 3 << u"ab"_s << emoji + u"c"_s;
    // The mirror case: the last three units of a, high, low, b, c begin with the low half, so the
    // tail shrinks to "bc". A cut may be one unit shorter than asked, never longer.
    QTest::newRow("tail cut inside a pair drops it")
        << u"a"_s + emoji + u"bc"_s << 3 << u"a"_s + emoji << u"bc"_s;
    QTest::newRow("cut beside a pair keeps it")
        << u"ab"_s + emoji + u"c"_s << 4 << u"ab"_s + emoji << u"b"_s + emoji + u"c"_s;
    QTest::newRow("cyrillic is one unit each") << u"Привет"_s << 3 << u"При"_s << u"вет"_s;
    QTest::newRow("zero") << u"abc"_s << 0 << QString() << QString();
}

void TestCore::wholeCutsNeverSplitACharacter()
{
    QFETCH(QString, text);
    QFETCH(int, units);
    QFETCH(QString, head);
    QFETCH(QString, tail);
    QCOMPARE(tarq::leftWhole(text, units), head);
    QCOMPARE(tarq::rightWhole(text, units), tail);
}

void TestCore::observerCountsFromTheThirdSighting()
{
    tarq::Observer observer;
    QJsonObject first;
    first.insert(u"a"_s, 1);
    first.insert(u"b"_s, 2);
    QJsonObject reordered;
    reordered.insert(u"b"_s, 2);
    reordered.insert(u"a"_s, 1);

    QCOMPARE(observer.repeated(u"k"_s, first), false);
    // The order of insertion makes no difference: this counts as the second sighting of the same
    // object, which is why the next call is already the third.
    QCOMPARE(observer.repeated(u"k"_s, reordered), false);
    QCOMPARE(observer.repeated(u"k"_s, first), true);
    QCOMPARE(observer.repeated(u"k"_s, first), true);
    // Sightings are counted for the key and the object together: a new key, or the same key with
    // other content, has not reached three.
    QCOMPARE(observer.repeated(u"other"_s, first), false);
    QCOMPARE(observer.repeated(u"k"_s, QJsonObject {{u"a"_s, 2}}), false);
}

QTEST_GUILESS_MAIN(TestCore)
#include "test_core.moc"
