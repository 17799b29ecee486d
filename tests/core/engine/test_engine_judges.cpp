/*
 * Checks how the engine gathers votes from a panel of judges, decides whether a coordinator's
 * question goes to the user, and opens or refuses such a question. Tests put the engine in a
 * review phase with kit.begin(), call judges(), consult() or askDecision() with a callback, then
 * script the replies. A panel reports through recordInto(), after one round or after a second one
 * in which the judges see the first round's reviews. An open question moves the task to
 * CLARIFICATION and holds the callback until clarify() is called.
 */
#include "EngineTestKit.h"

#include <algorithm>

using namespace Qt::StringLiterals;

using tarq::json;
using tarq::test::artifactOf;
using tarq::test::EngineKit;
using tarq::test::summaryAnswer;
using tarq::test::verdictAnswer;

namespace {

// answerRound() pairs this order with the scripts by index, so the first script of a row belongs
// to requirements_judge.
const QStringList planJudges = {u"requirements_judge"_s, u"architecture_judge"_s, u"risk_judge"_s};

// A judge's answer scripted as "VERDICT" or "VERDICT+note" (one issue, one required change).
QString judgeAnswer(const QString &script)
{
    // Takes the part before the first plus sign: "APPROVE+note" gives "APPROVE", and a script
    // without a plus comes back whole.
    const QString verdict = script.section(u'+', 0, 0);
    if (!script.endsWith(u"+note"))
        return verdictAnswer(verdict);
    return verdictAnswer(verdict, {u"Нет проверки ввода"_s}, {u"Проверять ввод"_s});
}

// Works on its own copy of the list, so the caller's order stays as it was.
QStringList reversed(QStringList list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

// Answers one round, last role first, so that arrival order differs from role order.
bool answerRound(EngineKit &kit, const QStringList &roles, const QStringList &scripts)
{
    // The index is signed, so the loop can end at -1. Both lists must have the same length. A
    // judge that cannot be answered stops the round at once and leaves the earlier roles
    // unanswered.
    for (qsizetype index = roles.size() - 1; index >= 0; --index) {
        if (!kit.answerRole(roles.at(index), judgeAnswer(scripts.at(index))))
            return false;
    }
    return true;
}

// What a panel hands its caller.
struct Outcome
{
    // A counter and not a flag, so that a callback run twice shows up as 2.
    int calls = 0;
    QString verdict;
    QJsonArray reviews;
    // Taken while the callback runs: 1 means that the end of the discussion had been announced
    // before the caller got its verdict.
    qsizetype completedEventsBefore = 0;
};

auto recordInto(Outcome &outcome, EngineKit &kit)
{
    // Holds references to both objects, so they have to live until the panel has reported; the
    // tests keep them as locals of the same function.
    return [&outcome, &kit](const QString &verdict, const QJsonArray &reviews) {
        ++outcome.calls;
        outcome.verdict = verdict;
        outcome.reviews = reviews;
        outcome.completedEventsBefore = kit.eventsOf(u"DiscussionCompleted"_s).size();
    };
}

} // namespace

// The _data slots supply rows for the slots of the same name. Each test makes its own kit, so
// reviews and events counted in one cannot come from another.
class EngineJudgesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void votesInOneOrTwoRounds_data();
    void votesInOneOrTwoRounds();
    void secondRoundShowsEveryJudgeTheFirstRoundReviews();
    void roundWaitsForEveryJudge();
    void switchedOffJudgeCountsAsAnApproval();
    void coordinatorDecidesWhetherToAskTheUser_data();
    void coordinatorDecidesWhetherToAskTheUser();
    void questionKeepsAtMostThreeCleanOptions_data();
    void questionKeepsAtMostThreeCleanOptions();
    void refusedQuestionFailsTheTask_data();
    void refusedQuestionFailsTheTask();
};

void EngineJudgesTest::votesInOneOrTwoRounds_data()
{
    QTest::addColumn<QStringList>("roles");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second"); // empty when no second round may run
    QTest::addColumn<QString>("verdict");

    QTest::newRow("clean approval")
        << planJudges << QStringList {u"APPROVE"_s, u"APPROVE"_s, u"APPROVE"_s} << QStringList {}
        << u"APPROVE"_s;
    // Every vote is an approval, yet a single note is enough to call for a second round.
    QTest::newRow("approval with a note is discussed")
        << planJudges << QStringList {u"APPROVE"_s, u"APPROVE+note"_s, u"APPROVE"_s}
        << QStringList {u"APPROVE"_s, u"APPROVE"_s, u"APPROVE"_s} << u"APPROVE"_s;
    // Notes in the second round do not lead to a third: its vote is final.
    QTest::newRow("reject, then approve with notes")
        << planJudges << QStringList {u"REJECT"_s, u"APPROVE"_s, u"APPROVE"_s}
        << QStringList {u"APPROVE+note"_s, u"APPROVE"_s, u"APPROVE+note"_s} << u"APPROVE"_s;
    // Nobody asked for a revision in the first round, but the one REVISE in the second decides the
    // outcome, so the rounds are not added together.
    QTest::newRow("second vote stands over the first")
        << planJudges << QStringList {u"APPROVE+note"_s, u"APPROVE+note"_s, u"APPROVE"_s}
        << QStringList {u"APPROVE"_s, u"REVISE"_s, u"APPROVE"_s} << u"REVISE"_s;
    // The last round holds one REJECT and one REVISE, and the stricter vote wins even without a
    // majority.
    QTest::newRow("two judges, reject outvotes revise")
        << QStringList {u"dependency_judge"_s, u"maintainability_judge"_s}
        << QStringList {u"REVISE+note"_s, u"APPROVE"_s} << QStringList {u"REJECT"_s, u"REVISE"_s}
        << u"REJECT"_s;
}

void EngineJudgesTest::votesInOneOrTwoRounds()
{
    QFETCH(QStringList, roles);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QString, verdict);

    EngineKit kit;
    kit.begin(u"PLAN_REVIEW"_s);
    const QJsonObject plan {{u"goal"_s, u"калькулятор"_s}};
    Outcome outcome;
    kit.engine.judges(roles, {{u"plan"_s, plan}}, recordInto(outcome, kit));

    QVERIFY(answerRound(kit, roles, first));
    if (!second.isEmpty())
        QVERIFY(answerRound(kit, roles, second));
    QTRY_COMPARE(outcome.calls, 1);
    // The count has reached 1 by now; settling and comparing it again below catches a callback
    // that runs a second time.
    QVERIFY(tarq::test::settle());

    const int rounds = second.isEmpty() ? 1 : 2;
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.verdict, verdict);
    // Three judges over two rounds make six requests. A request from an unwanted extra round would
    // raise the number.
    QCOMPARE(kit.fake.requests.size(), roles.size() * rounds);
    QCOMPARE(kit.fake.pendingCount(), 0);
    QCOMPARE(kit.engine.phase, u"PLAN_REVIEW"_s);

    // The caller gets the last round only, in the order the answers came.
    const QStringList scripts = second.isEmpty() ? first : second;
    QStringList reviewers;
    for (const QJsonValue &entry : std::as_const(outcome.reviews)) {
        const QJsonObject review = entry.toObject();
        const QString reviewer = review.value(u"reviewer").toString();
        reviewers.append(reviewer);
        // The reviews come in reverse role order, so the script is looked up by the reviewer's
        // name and not by position.
        const QString script = scripts.at(roles.indexOf(reviewer));
        QCOMPARE(review.value(u"verdict").toString(), script.section(u'+', 0, 0));
        // The version follows the round: a panel that went through a discussion hands over reviews
        // of version 2.
        QCOMPARE(review.value(u"version").toInt(), rounds);
        const QJsonObject artifact = review.value(u"artifact").toObject();
        QCOMPARE(artifact.value(u"plan").toObject(), plan);
        QCOMPARE(artifact.value(u"discussion_round").toInt(), rounds);
        QCOMPARE(artifact.value(u"review_stage").toString(), u"PLAN_REVIEW"_s);
        QCOMPARE(artifact.contains(u"peer_reviews"), rounds == 2);
        // What the caller gets is the stored row itself, under the same id and with the same
        // content.
        QCOMPARE(kit.store.get(u"reviews"_s, review.value(u"id").toString()), review);
    }
    QCOMPARE(reviewers, reversed(roles));

    QList<int> versions;
    for (const QJsonValue &row : kit.store.list(u"reviews"_s, kit.engine.taskId))
        versions.append(row.toObject().value(u"version").toInt());
    // The store keeps both rounds although the caller sees just the last: three judges and two
    // rounds leave six rows, three of them version 1.
    QCOMPARE(versions.size(), roles.size() * rounds);
    QCOMPARE(versions.count(1), roles.size());

    const QList<QJsonObject> started = kit.eventsOf(u"DiscussionStarted"_s);
    const QList<QJsonObject> completed = kit.eventsOf(u"DiscussionCompleted"_s);
    // rounds - 1 is 0 for a panel that ends at once and 1 after a discussion, so a single round
    // must not announce one.
    QCOMPARE(started.size(), rounds - 1);
    QCOMPARE(completed.size(), rounds - 1);
    if (rounds == 2) {
        QCOMPARE(started.constFirst().value(u"message").toString(),
            u"Агенты обмениваются замечаниями"_s);
        QCOMPARE(started.constFirst().value(u"data").toObject(),
            (QJsonObject {{u"roles"_s, QJsonArray::fromStringList(roles)}}));
        QCOMPARE(completed.constFirst().value(u"message").toString(), u"Обсуждение завершено"_s);
        QCOMPARE(completed.constFirst().value(u"data").toObject(),
            (QJsonObject {{u"verdict"_s, verdict}}));
        QCOMPARE(outcome.completedEventsBefore, 1);
    }
}

void EngineJudgesTest::secondRoundShowsEveryJudgeTheFirstRoundReviews()
{
    EngineKit kit;
    kit.begin(u"STRUCTURE_REVIEW"_s);
    const QStringList roles {u"dependency_judge"_s, u"maintainability_judge"_s};
    const QJsonObject context {{u"plan"_s, QJsonObject {{u"goal"_s, u"сайт"_s}}},
        {u"structure"_s, QJsonObject {{u"items"_s, QJsonArray {u"index.html"_s}}}}};
    Outcome outcome;
    kit.engine.judges(roles, context, recordInto(outcome, kit));

    // A judge that signs with another judge's name still speaks for itself.
    QJsonObject rejecting = tarq::parseObject(
        verdictAnswer(u"REJECT"_s, {u"Нет стилей"_s}, {u"Добавить style.css"_s}));
    rejecting.insert(u"reviewer"_s, u"dependency_judge"_s);
    // This judge answers first although it comes second in roles, which sets the order of the peer
    // reviews below.
    QVERIFY(kit.answerRole(u"maintainability_judge"_s, json(rejecting)));
    QVERIFY(kit.answerRole(u"dependency_judge"_s, verdictAnswer()));

    // Listed in the order of arrival and cut down to four fields. The first entry carries the role
    // that was asked, not the name the judge had signed with.
    const QJsonArray peers {
        QJsonObject {
            {u"reviewer"_s, u"maintainability_judge"_s},
            {u"verdict"_s, u"REJECT"_s},
            {u"issues"_s, QJsonArray {u"Нет стилей"_s}},
            {u"required_changes"_s, QJsonArray {u"Добавить style.css"_s}},
        },
        QJsonObject {
            {u"reviewer"_s, u"dependency_judge"_s},
            {u"verdict"_s, u"APPROVE"_s},
            {u"issues"_s, QJsonArray()},
            {u"required_changes"_s, QJsonArray()},
        },
    };
    // The second request is the caller's context plus three keys, compared as a whole. Both judges
    // get the same list, so each also sees its own first review.
    QJsonObject secondArtifact = context;
    secondArtifact.insert(u"peer_reviews"_s, peers);
    secondArtifact.insert(u"discussion_round"_s, 2);
    secondArtifact.insert(u"review_stage"_s, u"STRUCTURE_REVIEW"_s);
    for (const QString &role : roles) {
        const QString requestId = kit.pendingOf(role);
        QVERIFY(!requestId.isEmpty());
        QCOMPARE(artifactOf(kit.fake.pending(requestId)), secondArtifact);
    }
    // The first two requests are the first round, sent before there was anything from peers to
    // show.
    for (qsizetype index = 0; index < 2; ++index) {
        const QJsonObject firstArtifact = artifactOf(kit.fake.requests.at(index));
        QVERIFY(!firstArtifact.contains(u"peer_reviews"));
        QCOMPARE(firstArtifact.value(u"discussion_round").toInt(), 1);
    }

    // The order is turned round against the first round, so the maintainability judge now stands
    // at index 1 of the reviews.
    QVERIFY(kit.answerRole(u"dependency_judge"_s, verdictAnswer()));
    QVERIFY(kit.answerRole(u"maintainability_judge"_s, json(rejecting)));
    QTRY_COMPARE(outcome.calls, 1);
    QCOMPARE(outcome.verdict, u"REJECT"_s);
    QCOMPARE(
        outcome.reviews.at(1).toObject().value(u"reviewer").toString(), u"maintainability_judge"_s);
    // Two judges in two rounds leave four rows.
    QCOMPARE(kit.store.list(u"reviews"_s, kit.engine.taskId).size(), 4);
}

// The vote of an unfinished round would be "WAIT"; nobody is told anything before the last
// judge has answered.
void EngineJudgesTest::roundWaitsForEveryJudge()
{
    EngineKit kit;
    kit.begin(u"PLAN_REVIEW"_s);
    Outcome outcome;
    kit.engine.judges(planJudges, {{u"plan"_s, QJsonObject()}}, recordInto(outcome, kit));
    QVERIFY(kit.answerRole(u"risk_judge"_s, verdictAnswer()));
    QVERIFY(kit.answerRole(u"requirements_judge"_s, verdictAnswer()));
    // Waits until both answers have been stored, so that the zero calls below are seen after they
    // were handled and not before.
    QTRY_COMPARE(kit.store.list(u"reviews"_s, kit.engine.taskId).size(), 2);
    QVERIFY(tarq::test::settle());

    QCOMPARE(outcome.calls, 0);
    QCOMPARE(kit.fake.requests.size(), 3);
    // The third judge has been asked and is the one still waiting, so the panel is held up by its
    // answer alone.
    QCOMPARE(kit.fake.pendingCount(), 1);

    QVERIFY(kit.answerRole(u"architecture_judge"_s, verdictAnswer()));
    QTRY_COMPARE(outcome.calls, 1);
    QCOMPARE(outcome.verdict, u"APPROVE"_s);
}

void EngineJudgesTest::switchedOffJudgeCountsAsAnApproval()
{
    EngineKit kit;
    // Set before the panel starts, as the requests go out from judges().
    kit.engine.disabledAgents = {u"architecture_judge"_s};
    kit.begin(u"PLAN_REVIEW"_s);
    Outcome outcome;
    kit.engine.judges(planJudges, {{u"plan"_s, QJsonObject()}}, recordInto(outcome, kit));
    QVERIFY(kit.answerRole(u"requirements_judge"_s, verdictAnswer()));
    QVERIFY(kit.answerRole(u"risk_judge"_s, verdictAnswer()));

    QTRY_COMPARE(outcome.calls, 1);
    QCOMPARE(outcome.verdict, u"APPROVE"_s);
    // Three reviews from two requests: the switched-off judge gets an entry without a model being
    // asked, and since it carries no note it does not set off a discussion.
    QCOMPARE(outcome.reviews.size(), 3);
    QCOMPARE(kit.fake.requests.size(), 2);
    QVERIFY(kit.eventsOf(u"DiscussionStarted"_s).isEmpty());
}

// "answered" lists questions the user has already replied to. "automatic" is true when the next
// step must run at once, false when the user has to be asked first.
void EngineJudgesTest::coordinatorDecidesWhetherToAskTheUser_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QJsonValue>("needsUser"); // undefined: the key is left out
    QTest::addColumn<QStringList>("answered");
    QTest::addColumn<bool>("automatic");

    // A default QJsonValue is null, which would still be written as a key; undefined is what the
    // test takes as a sign to leave the key out.
    const QJsonValue absent(QJsonValue::Undefined);
    const QString fixing = u"Продолжить исправление "_s;
    QTest::newRow("no user choice needed")
        << u"plan"_s << u"Какой фон?"_s << QJsonValue(false) << QStringList {} << true;
    QTest::newRow("user choice needed")
        << u"plan"_s << u"Какой фон?"_s << QJsonValue(true) << QStringList {} << false;
    QTest::newRow("needs_user left out")
        << u"plan"_s << u"Какой фон?"_s << absent << QStringList {} << false;
    // Just a real false lets the engine carry on by itself. The text "false" and a missing key
    // both lead to the user.
    QTest::newRow("needs_user as text")
        << u"plan"_s << u"Какой фон?"_s << QJsonValue(u"false"_s) << QStringList {} << false;
    // Case and runs of white space do not count: both this question and the earlier "Какой   фон?"
    // come down to "какой фон?", so the user is not asked twice.
    QTest::newRow("question already answered")
        << u"structure"_s << u"  какой \t  ФОН? "_s << QJsonValue(true)
        << QStringList {u"Какой   фон?"_s} << true;
    QTest::newRow("another question answered") << u"plan"_s << u"Какой шрифт?"_s << QJsonValue(true)
                                               << QStringList {u"Какой фон?"_s} << false;
    // For the topics code and final, a bare "continue?" is no real choice, so the work goes on
    // even though needs_user is true.
    QTest::newRow("continue? for code")
        << u"code"_s << u"Продолжить?"_s << QJsonValue(true) << QStringList {} << true;
    QTest::newRow("continue? for final, upper case")
        << u"final"_s << u" ПРОДОЛЖИТЬ? "_s << QJsonValue(true) << QStringList {} << true;
    QTest::newRow("continue fixing for code") << u"code"_s << u"Продолжить исправление app.js?"_s
                                              << QJsonValue(true) << QStringList {} << true;
    // The prefix has 23 characters with its closing space, so 156 x's bring the question to 179,
    // still short enough to be answered automatically. One more in the next row makes 180, and the
    // user is asked.
    QTest::newRow("continue fixing, 179 characters")
        << u"final"_s << fixing + QString(179 - fixing.size(), u'x') << QJsonValue(true)
        << QStringList {} << true;
    QTest::newRow("continue fixing, 180 characters")
        << u"final"_s << fixing + QString(180 - fixing.size(), u'x') << QJsonValue(true)
        << QStringList {} << false;
    QTest::newRow("continue without fixing for code")
        << u"code"_s << u"Продолжить работу?"_s << QJsonValue(true) << QStringList {} << false;
    // The same words on the topic plan do go to the user: the shortcut is tied to the topic, not
    // just to the text.
    QTest::newRow("continue? for plan")
        << u"plan"_s << u"Продолжить?"_s << QJsonValue(true) << QStringList {} << false;
    QTest::newRow("continue fixing for structure") << u"structure"_s << u"Продолжить исправление?"_s
                                                   << QJsonValue(true) << QStringList {} << false;
}

void EngineJudgesTest::coordinatorDecidesWhetherToAskTheUser()
{
    QFETCH(QString, topic);
    QFETCH(QString, question);
    QFETCH(QJsonValue, needsUser);
    QFETCH(QStringList, answered);
    QFETCH(bool, automatic);

    EngineKit kit;
    kit.begin(u"PLAN_REVIEW"_s);
    QJsonArray decisions;
    for (const QString &earlier : answered)
        decisions.append(QJsonObject {{u"question"_s, earlier}, {u"answer"_s, u"Синий"_s}});
    // Earlier replies are looked up in the spec's decisions, so they must be there before
    // consult() is called.
    kit.engine.spec.insert(u"decisions"_s, decisions);
    int ran = 0;
    QString phaseWhenRan;
    const QJsonObject context {{u"plan"_s, QJsonObject {{u"goal"_s, u"сайт"_s}}}};
    // The callback is the step that waits for the decision. It notes the phase it runs in, to show
    // that the step does not start while the task is still in clarification.
    kit.engine.consult(topic, context, [&] {
        ++ran;
        phaseWhenRan = kit.engine.phase;
    });

    QJsonObject answer {{u"summary"_s, u"Исправлю сам"_s}, {u"question"_s, question},
        {u"options"_s, QJsonArray {u"Да"_s, u"Нет"_s}}};
    if (!needsUser.isUndefined())
        answer.insert(u"needs_user"_s, needsUser);
    const QString requestId = kit.pendingOf(u"coordinator"_s);
    QVERIFY(!requestId.isEmpty());
    // The coordinator gets the caller's context with the topic added and nothing else.
    QJsonObject artifact = context;
    artifact.insert(u"topic"_s, topic);
    QCOMPARE(artifactOf(kit.fake.pending(requestId)), artifact);
    kit.fake.replyText(requestId, json(answer));
    // Both outcomes pass through the end of the coordinator's run, so this one wait serves all the
    // rows.
    QTRY_COMPARE(kit.eventsOf(u"AgentFinished"_s).size(), 1);

    const QList<QJsonObject> corrections = kit.eventsOf(u"AutomaticCorrection"_s);
    if (automatic) {
        QCOMPARE(ran, 1);
        QCOMPARE(phaseWhenRan, u"PLAN_REVIEW"_s);
        QCOMPARE(corrections.size(), 1);
        QCOMPARE(corrections.constFirst().value(u"message").toString(), u"Исправлю сам"_s);
        QCOMPARE(corrections.constFirst().value(u"data").toObject(), QJsonObject());
        QVERIFY(kit.engine.decision.isEmpty());
        // Carrying on must not touch the phase, not even by a short trip through clarification.
        QVERIFY(!kit.eventTypes().contains(u"PhaseChanged"_s));
        return;
    }
    QCOMPARE(ran, 0);
    QVERIFY(corrections.isEmpty());
    QCOMPARE(kit.engine.phase, u"CLARIFICATION"_s);
    QCOMPARE(kit.engine.decision.value(u"question").toString(), question);
    QCOMPARE(kit.engine.decision.value(u"options").toArray(), (QJsonArray {u"Да"_s, u"Нет"_s}));

    // The user's reply puts the earlier phase back and then runs the held step, once, before
    // clarify() returns.
    kit.engine.clarify(u"Да"_s);
    QCOMPARE(ran, 1);
    QCOMPARE(phaseWhenRan, u"PLAN_REVIEW"_s);
}

void EngineJudgesTest::questionKeepsAtMostThreeCleanOptions_data()
{
    QTest::addColumn<QJsonArray>("options");
    QTest::addColumn<QJsonArray>("kept");

    // Blanks and non-texts are dropped before the limit of three applies: of six entries four are
    // usable, and the fourth of these falls away.
    QTest::newRow("blank, number, then four texts")
        << QJsonArray {u"  "_s, 5, u"Синий"_s, u"Зелёный"_s, u"Красный"_s, u"Чёрный"_s}
        << QJsonArray {u"Синий"_s, u"Зелёный"_s, u"Красный"_s};
    QTest::newRow("long option cut to 180")
        << QJsonArray {QString(200, u'я')} << QJsonArray {QString(180, u'я')};
    // A character outside the basic plane takes two code units; half of one is no text.
    QTest::newRow("cut never splits a character")
        << QJsonArray {QString(179, u'я') + u"😀 ещё"_s} << QJsonArray {QString(179, u'я')};
    // Trimming serves just to recognise a blank option; the text that is kept retains its spaces.
    QTest::newRow("kept untrimmed")
        << QJsonArray {u"  с пробелами "_s} << QJsonArray {u"  с пробелами "_s};
    QTest::newRow("null, object and array skipped")
        << QJsonArray {QJsonValue(), QJsonObject(), QJsonArray(), u"Да"_s} << QJsonArray {u"Да"_s};
    QTest::newRow("none") << QJsonArray {} << QJsonArray {};
}

void EngineJudgesTest::questionKeepsAtMostThreeCleanOptions()
{
    QFETCH(QJsonArray, options);
    QFETCH(QJsonArray, kept);

    EngineKit kit;
    kit.begin(u"STRUCTURE_REVIEW"_s);
    kit.engine.askDecision(u" Какой фон? "_s, options, [] {});

    const QJsonObject decision = kit.engine.decision;
    // keys() comes back sorted, so this compares the exact set of keys, and an additional one
    // would fail.
    QCOMPARE(decision.keys(), (QStringList {u"id"_s, u"options"_s, u"question"_s, u"stage"_s}));
    QVERIFY(!decision.value(u"id").toString().isEmpty());
    QCOMPARE(decision.value(u"question").toString(), u" Какой фон? "_s);
    QCOMPARE(decision.value(u"options").toArray(), kept);
    QCOMPARE(decision.value(u"stage").toString(), u"STRUCTURE_REVIEW"_s);
    // Remembers where to return to; clarify() relies on such a phase to put the task back.
    QCOMPARE(kit.engine.phaseBeforeDecision, u"STRUCTURE_REVIEW"_s);
    QCOMPARE(kit.engine.phase, u"CLARIFICATION"_s);
    QCOMPARE(kit.eventTypes(), QStringList {u"PhaseChanged"_s});
    // The open question is already written to storage together with the new phase, so the stored
    // task matches the one in memory.
    QCOMPARE(kit.storedTask().value(u"decision").toObject(), decision);
    QCOMPARE(kit.storedTask().value(u"phase").toString(), u"CLARIFICATION"_s);
}

void EngineJudgesTest::refusedQuestionFailsTheTask_data()
{
    QTest::addColumn<bool>("openFirst");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("message");

    QTest::newRow("another question open")
        << true << u"Какой шрифт?"_s << u"Другое уточнение ещё ожидает ответа."_s;
    QTest::newRow("blank question")
        << false << u" \n\t "_s << u"Главный агент не сформулировал вопрос."_s;
}

void EngineJudgesTest::refusedQuestionFailsTheTask()
{
    QFETCH(bool, openFirst);
    QFETCH(QString, question);
    QFETCH(QString, message);

    EngineKit kit;
    kit.begin(u"PLAN_REVIEW"_s);
    // Asks from inside the handler of an agent's answer, so the refusal has an agent run to be
    // recorded on. The handler refers to the row's values and the kit, which are still alive while
    // the test waits.
    kit.engine.enqueueDirect(u"specialist"_s, {}, [&](const QJsonObject &) {
        // In the first row this question opens normally, and the one after it is then refused
        // because the first has no reply yet.
        if (openFirst)
            kit.engine.askDecision(u"Какой фон?"_s, {}, [] {});
        kit.engine.askDecision(question, {u"Да"_s}, [] {});
    });
    QVERIFY(kit.answerRole(u"specialist"_s, summaryAnswer()));
    // The spy comes after answerRole() and still sees the signal, so the reply is handled later,
    // when wait() runs the event loop.
    QSignalSpy finished(&kit.engine, &tarq::Engine::finished);
    QVERIFY(finished.wait());

    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, message);
    QCOMPARE(kit.eventsOf(u"TaskFailed"_s).constFirst().value(u"message").toString(), message);
    const QJsonObject run = kit.engine.runs.constFirst();
    QCOMPARE(run.value(u"status").toString(), u"ERROR"_s);
    QCOMPARE(run.value(u"error").toString(), message);
    // Failing also clears a question that had been open, so the first row leaves none behind for
    // the user.
    QVERIFY(kit.engine.decision.isEmpty());
}

QTEST_GUILESS_MAIN(EngineJudgesTest)
#include "test_engine_judges.moc"
