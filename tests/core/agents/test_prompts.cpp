#include "agents/PromptManager.h"

#include "PromptResources.h"
#include "TestSupport.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

const QString preamble = u"You are a TARQ agent."_s;
const QString languageRule
    = u"Write all user-visible titles, descriptions, questions, summaries and review feedback in "
      "Russian. Keep JSON keys, protocol enums, paths and code identifiers unchanged."_s;

bool hasCyrillic(const QString &text)
{
    static const QRegularExpression cyrillic(u"\\p{Cyrillic}"_s);
    return cyrillic.match(text).hasMatch();
}

QStringList paragraphs(const QString &text)
{
    return text.trimmed().split(u"\n\n"_s);
}

} // namespace

class TestPrompts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyRoleHasItsOwnPromptWithItsContract_data();
    void everyRoleHasItsOwnPromptWithItsContract();
    void promptFolderHoldsExactlyTheRoles();
    void roleWithoutPromptGetsSpecialistPrompt_data();
    void roleWithoutPromptGetsSpecialistPrompt();
    void sharedBlocksAreWordForWordTheSame();
    void judgesShareOneProposalRule();
};

void TestPrompts::everyRoleHasItsOwnPromptWithItsContract_data()
{
    QTest::addColumn<QString>("role");
    // The texts the prompt must carry word for word, in the order they must appear.
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("agentPreamble");
    QTest::addColumn<bool>("russian");

    const QString judgeContract
        = uR"x(Return one JSON object: {"verdict":"APPROVE"|"REVISE"|"REJECT","issues":string[],"required_changes":string[],"confidence":number between 0 and 1}.)x"_s;
    const QString reviewContract
        = uR"x(Return verdict:"APPROVE"|"REVISE"|"REJECT", issues:string[], required_changes:string[], confidence:number 0..1.)x"_s;
    const QString fileReview
        = u"Do not edit files. Do not approve absent evidence. Other judges outputs are intentionally not provided."_s;
    const QString planOpening = u"You are a TARQ PLAN reviewer, before implementation."_s;
    const QString structureOpening = u"You are a TARQ STRUCTURE reviewer, before implementation."_s;
    const QString reviewOnly = u"Review ONLY"_s;

    QTest::newRow("orchestrator")
        << u"orchestrator"_s
        << QStringList {preamble,
               u"Create a task brief with title:string, original_request:string, requirements:string[], constraints:string[], acceptance_criteria:string[], questions:string[], risk_level:string."_s,
               u"If clarification is needed, also return clarification_options:string[] with up to 3 concise meaningful answers the user can click."_s,
               u"Keep the brief concise: up to 5 requirements and 5 acceptance criteria."_s,
               languageRule}
        << true << false;
    QTest::newRow("planner")
        << u"planner"_s
        << QStringList {preamble,
               uR"x(Create nodes: array of {id:string,title:string,kind:"code"|"tool"|"research"|"mcp",dependencies:string[],input:object,priority:0|1|2}.)x"_s,
               u"No cycles."_s,
               u"One code node per independent file, input.path gives relative file path."_s,
               u"Tool node input must contain program:absolute executable path and arguments:string[]."_s,
               uR"x(If task.available_mcp_tools lists connected tools needed for the user's request, use kind:"mcp" with input:{server_id,tool,arguments}; arguments must match the discovered inputSchema.)x"_s,
               u"If a document requires >=12000 characters, put the actual required minimum in input.min_chars (maximum 60000 per file; split larger works into chapter files)."_s,
               u"For build/test/check commands set input.verification=true."_s, languageRule}
        << true << false;
    QTest::newRow("structure")
        << u"structure"_s
        << QStringList {preamble,
               u"Return items:string[] describing file/module interfaces or process structure consistent with the supplied plan."_s,
               u"Keep this output compact: at most 6 short interface descriptions."_s, languageRule}
        << true << false;
    QTest::newRow("coding") << u"coding"_s
                            << QStringList {preamble,
                                   u"Return files:array of {path:string,content:string}."_s,
                                   languageRule}
                            << true << false;

    const QStringList planJudges
        = {u"requirements_judge"_s, u"architecture_judge"_s, u"risk_judge"_s};
    for (const QString &role : planJudges) {
        QTest::newRow(qPrintable(role))
            << role << QStringList {planOpening, reviewOnly, judgeContract} << false << false;
    }
    const QStringList structureJudges = {u"dependency_judge"_s, u"maintainability_judge"_s};
    for (const QString &role : structureJudges) {
        QTest::newRow(qPrintable(role))
            << role << QStringList {structureOpening, reviewOnly, judgeContract} << false << false;
    }

    QTest::newRow("correctness_reviewer")
        << u"correctness_reviewer"_s
        << QStringList {preamble, reviewContract, fileReview, languageRule} << true << false;
    QTest::newRow("integration_reviewer")
        << u"integration_reviewer"_s
        << QStringList {preamble, reviewContract, fileReview, languageRule} << true << false;
    QTest::newRow("validator") << u"validator"_s
                               << QStringList {preamble, reviewContract, languageRule} << true
                               << false;
    QTest::newRow("observer")
        << u"observer"_s
        << QStringList {preamble,
               u"Inspect execution evidence and return summary:string with bounded recovery recommendations."_s,
               languageRule}
        << true << false;
    QTest::newRow("specialist")
        << u"specialist"_s
        << QStringList {preamble,
               u"Complete the supplied research/process node and return summary:string with evidence and limitations."_s,
               languageRule}
        << true << false;
    QTest::newRow("coordinator")
        << u"coordinator"_s
        << QStringList {u"You are the lead TARQ coordinator."_s,
               uR"x(For ordinary code defects, syntax errors, missing requested behavior, broken paths, and technical corrections consistent with the task, return {"needs_user":false,"summary":"short Russian description of the correction"}.)x"_s,
               uR"x(Return {"needs_user":true,"summary":"short Russian note","question":"specific Russian question","options":["choice one","choice two"]} only when materially different user requirements cannot be resolved from task.decisions.)x"_s}
        << false << false;
    QTest::newRow("workflow_reviewer")
        << u"workflow_reviewer"_s
        << QStringList {u"You review upstream agent deliverables before a built-in stage."_s,
               uR"x(Return JSON: {"verdict":"APPROVE"|"REVISE"|"REJECT","issues":[],"required_changes":[],"confidence":0.0}.)x"_s}
        << false << false;
    QTest::newRow("chat") << u"chat"_s
                          << QStringList {u"Ты — TARQ, разговорный помощник пользователя."_s,
                                 u"Верни JSON с полем summary — полным текстом ответа."_s}
                          << false << true;
    QTest::newRow("chat_router")
        << u"chat_router"_s
        << QStringList {u"You are the TARQ lead assistant."_s,
               uR"x(Return JSON only: action:"TASK"|"CHAT", summary:string in Russian.)x"_s}
        << false << false;
}

void TestPrompts::everyRoleHasItsOwnPromptWithItsContract()
{
    QFETCH(QString, role);
    QFETCH(QStringList, texts);
    QFETCH(bool, agentPreamble);
    QFETCH(bool, russian);

    const QString own = tarq::test::promptResource(role);
    QVERIFY2(!own.trimmed().isEmpty(), "the role has no prompt resource of its own");
    QCOMPARE(tarq::PromptManager::get(role), own);
    QVERIFY2(!own.contains(QChar::ReplacementCharacter), "the prompt is not valid UTF-8");

    qsizetype position = 0;
    for (const QString &text : std::as_const(texts)) {
        const qsizetype found = own.indexOf(text, position);
        QVERIFY2(found >= 0, qPrintable(u"missing or out of order: "_s + text));
        position = found + text.size();
    }

    QVERIFY2(own.startsWith(texts.first()), "the prompt does not open with its opening");
    QCOMPARE(own.contains(preamble), agentPreamble);
    if (agentPreamble) {
        // The shared preamble is the same text everywhere, up to the role's own contract,
        // and the language rule follows it as the next paragraph.
        const QString specialist = tarq::test::promptResource(u"specialist"_s);
        const QString shared = specialist.left(specialist.indexOf(u" Complete the supplied"_s));
        QVERIFY(shared.size() > preamble.size());
        QCOMPARE(own.left(own.indexOf(texts.at(1)) - 1), shared);
        QCOMPARE(paragraphs(own).value(1), languageRule);
    }
    QCOMPARE(hasCyrillic(own), russian);
}

void TestPrompts::promptFolderHoldsExactlyTheRoles()
{
    QStringList expected;
    for (const QString &role : tarq::test::promptRoles())
        expected << role + u".md"_s;
    expected.sort();
    QCOMPARE(QDir(u":/prompts"_s).entryList(QDir::Files, QDir::Name), expected);
}

void TestPrompts::roleWithoutPromptGetsSpecialistPrompt_data()
{
    QTest::addColumn<QString>("role");

    QTest::newRow("terminal") << u"terminal"_s;
    QTest::newRow("custom agent id") << u"5f0c2a9e-7d41-4f5b-9a3e-2b8c6d1e0f47"_s;
    QTest::newRow("role code in another case") << u"Coding"_s;
    QTest::newRow("empty role") << QString();
    QTest::newRow("resource suffix given") << u"coding.md"_s;
    QTest::newRow("path back into the folder") << u"../prompts/coding"_s;
    QTest::newRow("path through a sibling") << u"chat/../coding"_s;
}

void TestPrompts::roleWithoutPromptGetsSpecialistPrompt()
{
    QFETCH(QString, role);
    const QString specialist = tarq::test::promptResource(u"specialist"_s);
    QVERIFY(!specialist.isEmpty());
    QCOMPARE(tarq::PromptManager::get(role), specialist);
}

void TestPrompts::sharedBlocksAreWordForWordTheSame()
{
    // A block shared by several prompts is recognised by its first sentence; every copy
    // must be the same text, so a rule edited in one prompt cannot drift from the others.
    QHash<QString, QString> byOpening;
    QHash<QString, QString> ownerOf;
    int shared = 0;
    for (const QString &role : tarq::test::promptRoles()) {
        // The first paragraph is each prompt's own opening with its contract.
        const QStringList blocks = paragraphs(tarq::test::promptResource(role)).mid(1);
        for (const QString &block : blocks) {
            const QString opening = block.section(u". "_s, 0, 0);
            const auto known = byOpening.constFind(opening);
            if (known == byOpening.constEnd()) {
                byOpening.insert(opening, block);
                ownerOf.insert(opening, role);
                continue;
            }
            ++shared;
            QVERIFY2(*known == block,
                qPrintable(
                    role + u" differs from "_s + ownerOf.value(opening) + u": "_s + opening));
        }
    }
    QVERIFY(shared > 0);
}

void TestPrompts::judgesShareOneProposalRule()
{
    const QStringList judges = {u"requirements_judge"_s, u"architecture_judge"_s, u"risk_judge"_s,
        u"dependency_judge"_s, u"maintainability_judge"_s};
    QString first;
    for (const QString &role : judges) {
        // Everything after the opening line and the scope line is the shared rule.
        const QString rule = tarq::test::promptResource(role).section(u'\n', 2);
        QVERIFY2(!rule.trimmed().isEmpty(), qPrintable(role));
        if (first.isNull())
            first = rule;
        QVERIFY2(rule == first, qPrintable(role));
    }
}

QTEST_GUILESS_MAIN(TestPrompts)
#include "test_prompts.moc"
