/*
 * Shared helpers for ids, time, hashing, text cutting, JSON and verdicts. Failed checks go through
 * require(), which throws; parseObject() cuts an object out of surrounding text, bounds its depth
 * with jsonNesting() and leaves the parsing to readObject().
 */
#include "base/Core.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr int answerNesting = 64;

} // namespace

QString id()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

int jsonNesting(QByteArrayView text)
{
    int depth = 0;
    int deepest = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        switch (text[at]) {
        // Brackets inside strings are text, not structure, so the scan jumps over each string
        // whole.
        case '"':
            // To the closing quote: the first one not escaped by an odd run of backslashes.
            for (;;) {
                at = text.indexOf('"', at + 1);
                // An unclosed string ends the scan with the depth found so far; judging validity
                // is left to the parser.
                if (at < 0)
                    return deepest;
                qsizetype escapes = 0;
                // One backslash before a quote escapes it, two are an escaped backslash and the
                // quote closes. The count stops at the previous quote at the latest, so it cannot
                // run off the front.
                while (text[at - 1 - escapes] == '\\')
                    ++escapes;
                if (escapes % 2 == 0)
                    break;
            }
            break;
        case '{':
        case '[':
            deepest = std::max(deepest, ++depth);
            break;
        case '}':
        case ']':
            --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

QString digest(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString leftWhole(const QString &text, qsizetype n)
{
    // For "a😀b" (4 units), n = 2 would end on the emoji's first half, so only "a" is returned.
    if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

QString rightWhole(const QString &text, qsizetype n)
{
    // Mirrors leftWhole(): the last 2 units of "a😀b" would start on the emoji's second half,
    // leaving "b".
    if (n > 0 && n < text.size() && text.at(text.size() - n).isLowSurrogate())
        --n;
    return text.right(n);
}

void require(bool condition, const QString &message)
{
    if (!condition)
        throw std::runtime_error(message.toStdString());
}

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

void contain(const char *emitted, const std::function<void()> &emission) noexcept
{
    // The function is noexcept, so anything not caught here would terminate the program.
    try {
        emission();
    } catch (const std::exception &thrown) {
        qWarning("A listener of %s failed: %s", emitted, thrown.what());
    } catch (...) {
        qWarning("A listener of %s failed", emitted);
    }
}

QJsonObject parseObject(QString text)
{
    const qsizetype first = text.indexOf(u'{');
    const qsizetype last = text.lastIndexOf(u'}');
    // Also refuses text whose last "}" comes before its first "{".
    require(first >= 0 && last >= first, u"Expected a JSON object"_s);

    const QByteArray object = QStringView(text).sliced(first, last - first + 1).toUtf8();
    require(jsonNesting(object) <= answerNesting, u"Invalid JSON: nested deeper than 64 levels"_s);
    return readObject(object, u"Invalid JSON: "_s);
}

QJsonObject readObject(const QByteArray &json, const QString &failure)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // A top-level array parses without error, hence the separate object test.
    require(error.error == QJsonParseError::NoError && document.isObject(),
        failure
            + (error.error == QJsonParseError::NoError ? u"not an object"_s : error.errorString()));
    return document.object();
}

QString vote(const QJsonArray &verdicts, int expected)
{
    // Too many entries also give WAIT, not just too few; with none expected, an empty list
    // approves.
    if (verdicts.size() != expected)
        return u"WAIT"_s;
    if (verdicts.isEmpty())
        return u"APPROVE"_s;
    const auto verdictOf
        = [](const QJsonValue &entry) { return entry.toObject().value(u"verdict"); };
    // Rejections get a pass of their own, so [REVISE, REJECT] yields REJECT whatever the order.
    for (const QJsonValue &entry : verdicts) {
        if (verdictOf(entry) == u"REJECT"_s)
            return u"REJECT"_s;
    }
    for (const QJsonValue &entry : verdicts) {
        // A missing or unknown verdict counts as REVISE, so approval needs an explicit APPROVE
        // from every entry.
        if (verdictOf(entry) != u"APPROVE"_s)
            return u"REVISE"_s;
    }
    return u"APPROVE"_s;
}

} // namespace tarq
