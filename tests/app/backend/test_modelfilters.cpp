/*
 * Checks which model ids chatModels picks out of a provider's model-list reply. One table varies
 * the preset and the ids, which listOf wraps into a well-formed reply; the other passes raw bodies
 * to the OpenAI preset to see how malformed replies are read. The expected lists pin the order as
 * well as the choice, because QStringList comparison is sensitive to it. Ids that do not qualify
 * and replies of the wrong shape give a shorter or empty list, not an error.
 */
#include "backend/ModelFilters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A model-list reply naming these ids, in this order.
QByteArray listOf(const QStringList &ids)
{
    // Order and duplicates are passed on as given, so sorting and merging are left to the function
    // under test.
    QJsonArray data;
    for (const QString &id : ids)
        data.append(QJsonObject {{u"id"_s, id}, {u"object"_s, u"model"_s}});
    return QJsonDocument(QJsonObject {{u"object"_s, u"list"_s}, {u"data"_s, data}}).toJson();
}

} // namespace

class ModelFiltersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsTheChatModelsOfEachPreset_data();
    void keepsTheChatModelsOfEachPreset();
    void readsOnlyIdsOfTheList_data();
    void readsOnlyIdsOfTheList();
};

void ModelFiltersTest::keepsTheChatModelsOfEachPreset_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("kept");

    // The ids go in unsorted and must come out sorted: "gpt-4o" precedes "gpt-5", and both precede
    // the "o" names.
    QTest::newRow("OpenAI: the chat families")
        << u"OpenAI"_s << QStringList {u"o3-mini"_s, u"gpt-5"_s, u"gpt-4o"_s, u"o1"_s}
        << QStringList {u"gpt-4o"_s, u"gpt-5"_s, u"o1"_s, u"o3-mini"_s};
    // Matching is case-sensitive here and tied to the start of the id: "GPT-4o" and
    // "chatgpt-4o-latest" both fail although they contain a known family name.
    QTest::newRow("OpenAI: outside the pattern")
        << u"OpenAI"_s
        << QStringList {u"gpt-3.5-turbo"_s, u"chatgpt-4o-latest"_s, u"text-embedding-3-large"_s,
               u"dall-e-3"_s, u"GPT-4o"_s, u"o0"_s}
        << QStringList();
    // These ids begin like chat models, so the family pattern alone would let them through; a
    // second check on words such as tts, audio, realtime and image removes them.
    QTest::newRow("OpenAI: in the pattern, then a word filtered out")
        << u"OpenAI"_s
        << QStringList {u"gpt-4o-mini-tts"_s, u"gpt-4o-audio-preview"_s,
               u"gpt-4o-realtime-preview"_s, u"gpt-image-1"_s, u"gpt-4o"_s}
        << QStringList {u"gpt-4o"_s};
    // Cutting "models/" belongs to the Gemini preset; here the prefix stays and keeps the id from
    // matching.
    QTest::newRow("OpenAI: a prefix that is not cut")
        << u"OpenAI"_s << QStringList {u"models/gpt-4o"_s} << QStringList();
    QTest::newRow("Gemini: the prefix cut")
        << u"Gemini"_s << QStringList {u"models/gemini-2.0-flash"_s, u"gemini-1.5-pro"_s}
        << QStringList {u"gemini-1.5-pro"_s, u"gemini-2.0-flash"_s};
    QTest::newRow("Gemini: embeddings, images and capitals left out")
        << u"Gemini"_s
        << QStringList {u"models/gemini-embedding-001"_s, u"gemini-2.0-flash-image"_s,
               u"models/gemini-2.5-flash-image-preview"_s, u"Gemini-Pro"_s, u"models/gemma-3"_s}
        << QStringList();
    // Neither id starts with exactly "models/", so both are kept uncut. "M" sorts before "t",
    // which puts the second id first.
    QTest::newRow("Gemini: the prefix only at the start")
        << u"Gemini"_s << QStringList {u"tuned/models/gemini-x"_s, u"Models/gemini-y"_s}
        << QStringList {u"Models/gemini-y"_s, u"tuned/models/gemini-x"_s};
    // Case is ignored for matching but preserved in the result, and "QWEN-tts" still falls to the
    // word check.
    QTest::newRow("Tesk Plus: qwen in any case")
        << u"Tesk Plus"_s << QStringList {u"Qwen3-8B"_s, u"qwen3-8"_s, u"llama-3"_s, u"QWEN-tts"_s}
        << QStringList {u"Qwen3-8B"_s, u"qwen3-8"_s};
    QTest::newRow("duplicates listed once")
        << u"OpenAI"_s << QStringList {u"gpt-5"_s, u"gpt-4o"_s, u"gpt-5"_s}
        << QStringList {u"gpt-4o"_s, u"gpt-5"_s};
    // Duplicates have to be removed after the prefix is cut, since the two ids differ before that.
    QTest::newRow("Gemini: with and without the prefix listed once")
        << u"Gemini"_s << QStringList {u"models/gemini-2.0-flash"_s, u"gemini-2.0-flash"_s}
        << QStringList {u"gemini-2.0-flash"_s};
    // "Q" is U+0051 and "q" is U+0071, so "Qwen-c" comes before "qwen-a"; a locale-aware sort
    // could order them differently.
    QTest::newRow("sorted by code units: capitals first")
        << u"Tesk Plus"_s << QStringList {u"qwen-b"_s, u"Qwen-c"_s, u"qwen-a"_s}
        << QStringList {u"Qwen-c"_s, u"qwen-a"_s, u"qwen-b"_s};
    // Preset names are case-sensitive. The list holds an id suited to each known preset, so
    // falling back to any of their rules would show.
    QTest::newRow("unknown preset keeps nothing")
        << u"openai"_s << QStringList {u"gpt-4o"_s, u"gemini-2.0-flash"_s, u"qwen3-8"_s}
        << QStringList();
}

void ModelFiltersTest::keepsTheChatModelsOfEachPreset()
{
    QFETCH(QString, preset);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, kept);
    QCOMPARE(tarq::chatModels(preset, listOf(listed)), kept);
}

void ModelFiltersTest::readsOnlyIdsOfTheList_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("not JSON") << "<html>gpt-4o</html>"_ba << QStringList();
    QTest::newRow("an array at the top") << R"([{"id":"gpt-4o"}])"_ba << QStringList();
    QTest::newRow("no data") << R"({"models":[{"id":"gpt-4o"}]})"_ba << QStringList();
    QTest::newRow("data not an array") << R"({"data":{"id":"gpt-4o"}})"_ba << QStringList();
    // A bare string, a numeric id, an object without id and a null are skipped one at a time; they
    // do not spoil the valid entry after them.
    QTest::newRow("elements that are no model")
        << R"({"data":["gpt-4o",{"id":5},{"name":"gpt-4.1"},null,{"id":"gpt-5"}]})"_ba
        << QStringList {u"gpt-5"_s};
    QTest::newRow("empty list") << R"({"data":[]})"_ba << QStringList();
}

void ModelFiltersTest::readsOnlyIdsOfTheList()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, kept);
    QCOMPARE(tarq::chatModels(u"OpenAI"_s, body), kept);
}

QTEST_GUILESS_MAIN(ModelFiltersTest)
#include "test_modelfilters.moc"
