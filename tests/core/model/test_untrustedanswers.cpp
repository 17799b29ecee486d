/*
 * Feeds seeded random JSON to the answer, plan and roster checks and accepts two outcomes: a
 * normal return, or a std::runtime_error whose message is on a list kept here. RandomJson builds
 * the input, mostly near-correct shapes with some fields spoiled. Each test makes its own
 * generator and hands a closure to expectReturnOrKnownRefusal, which runs it repeatedly and sorts
 * the exceptions. The generator's state carries over between attempts, so a failing iteration is
 * reached again only by replaying those before it. When a check rewords or gains a message, the
 * matching set must follow.
 */
#include "model/AgentWorkflow.h"
#include "model/AnswerContracts.h"
#include "model/TaskGraph.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <exception>
#include <limits>
#include <stdexcept>

using namespace Qt::StringLiterals;

// Random, mostly near-miss JSON thrown at the checks that stand between model answers or the
// user's roster and the engine. Each call must either return or throw std::runtime_error with
// one of the checks' own messages: never crash, hang, trip a sanitizer or throw anything else.
// The seed is fixed so that a failure repeats.

namespace {

// The plan test draws one list per attempt, so it can expect eight or nine of the huge ones (3000
// x 95% x 0.3%).
constexpr int iterations = 3000;
constexpr quint32 seed = 0x7a51c0de;

// All draws come from one generator, so adding, removing or reordering a draw changes the values
// after it for the same seed.
class RandomJson
{
public:
    explicit RandomJson(quint32 seed)
        : random(seed)
    { }

    // Gives 0 to bound - 1, so bound must be positive; pick therefore needs a non-empty list.
    int below(int bound) { return int(random.bounded(bound)); }
    bool chance(int percent) { return below(100) < percent; }

    QString pick(const QStringList &choices) { return choices.at(below(int(choices.size()))); }

    QJsonValue number()
    {
        // Values where a conversion to int or a limit check changes its answer: fractions, both
        // ends of int and one step past each, and magnitudes no built-in integer type holds. The
        // last entry is the smallest positive normal double, not a large negative one.
        static const QList<double> edges {0, 1, -1, 2, 0.5, 1.5, 2.5, 60000, 60001, 1e12, -1e300,
            1e300, double(std::numeric_limits<int>::max()),
            double(std::numeric_limits<int>::max()) + 1, double(std::numeric_limits<int>::min()),
            double(std::numeric_limits<int>::min()) - 1, std::numeric_limits<double>::min()};
        if (chance(50))
            return edges.at(below(int(edges.size())));
        // The 64-bit draw is taken as signed, so about half of these are negative; generateDouble
        // stays from 0 up to, but not including, 1.
        return chance(50) ? QJsonValue(qint64(random.generate64()))
                          : QJsonValue(random.generateDouble());
    }

    QString text()
    {
        // Includes blank text, a single NUL character, which has length 1 and so is not empty, and
        // the same word in different case.
        static const QStringList texts {u""_s, u" "_s, u"\t\n"_s, u"a"_s, u"b"_s, u"c"_s,
            u"APPROVE"_s, u"approve"_s, u"REVISE"_s, u"REJECT"_s, u"code"_s, u"Code"_s, u"tool"_s,
            u"research"_s, u"mcp"_s, u"workflow"_s, u"planner"_s, u"coding"_s, u"QUEUED"_s,
            u"READY"_s, u"COMPLETED"_s, u"Вопрос?"_s, QString(1, QChar(0)), u"\uFFFF"_s, u"😀"_s,
            u"12000"_s};
        return pick(texts);
    }

    QJsonValue scalar()
    {
        // Draws 3 and 4 both reach default, so text comes up 40% of the time and the other kinds
        // 20% each.
        switch (below(5)) {
        case 0:
            return QJsonValue::Null;
        case 1:
            return chance(50);
        case 2:
            return number();
        default:
            return text();
        }
    }

    // Any value, arrays and objects nested a few levels deep, keys from those the checks read.
    QJsonValue value(int depth)
    {
        // depth drops by one per level, which ends the recursion: value(1) is at most a container
        // of scalars, value(2) at most a container of such containers.
        if (depth <= 0 || chance(50))
            return scalar();
        if (chance(50)) {
            QJsonArray array;
            for (int count = size(); count > 0; --count)
                array.append(value(depth - 1));
            return array;
        }
        QJsonObject object;
        // A key drawn twice overwrites its earlier value, so the object may end up with fewer
        // fields than count.
        for (int count = below(6); count > 0; --count)
            object.insert(key(), value(depth - 1));
        return object;
    }

    // Usually short, sometimes around a check's limit (16 files, 24 agents).
    int size() { return chance(20) ? 14 + below(12) : below(5); }

    // The length of a list the checks walk: like size, but now and then (about one list in
    // three hundred) huge.
    int listSize() { return below(1000) < 3 ? 100 + below(2000) : size(); }

    QString key()
    {
        static const QStringList keys {u"id"_s, u"title"_s, u"kind"_s, u"status"_s,
            u"dependencies"_s, u"input"_s, u"min_chars"_s, u"priority"_s, u"revision"_s, u"nodes"_s,
            u"verdict"_s, u"issues"_s, u"required_changes"_s, u"confidence"_s, u"requirements"_s,
            u"acceptance_criteria"_s, u"questions"_s, u"items"_s, u"files"_s, u"path"_s,
            u"content"_s, u"needs_user"_s, u"summary"_s, u"question"_s, u"options"_s, u"after"_s,
            u"parent"_s, u"mode"_s};
        return pick(keys);
    }

    // A node that is often almost right, with ids from a small pool so that repeats, unknown
    // dependencies, self-links and cycles come up often.
    QJsonValue node()
    {
        if (chance(5))
            return value(2);
        // Each field is spoiled independently, so all three take the intended form in at least 0.9
        // x 0.9 x 0.85, about 69%, of these nodes.
        QJsonObject node {{u"id"_s, chance(90) ? QJsonValue(shortId()) : value(1)},
            {u"title"_s, chance(90) ? QJsonValue(u"Узел"_s) : value(1)},
            {u"kind"_s, chance(85) ? QJsonValue(pick(kinds)) : value(1)}};
        if (chance(60)) {
            QJsonArray dependencies;
            for (int count = below(3); count > 0; --count)
                dependencies.append(chance(90) ? QJsonValue(shortId()) : value(1));
            node.insert(u"dependencies"_s, chance(90) ? QJsonValue(dependencies) : value(1));
        }
        if (chance(30))
            node.insert(
                u"input"_s, QJsonObject {{u"min_chars"_s, chance(70) ? number() : value(1)}});
        // The key may be one already set, so this can spoil a good id or title as well as add a
        // stray field.
        if (chance(30))
            node.insert(key(), value(2));
        return node;
    }

    QJsonArray plan()
    {
        QJsonArray nodes;
        // 60 to 69 nodes straddle the limit of 64 named in the plan messages; listSize supplies
        // the empty plan and the ordinary sizes.
        const int count = chance(5) ? 60 + below(10) : listSize();
        for (int index = 0; index < count; ++index)
            nodes.append(node());
        return nodes;
    }

    QJsonArray files()
    {
        QJsonArray files;
        for (int count = listSize(); count > 0; --count) {
            files.append(chance(90) ? QJsonValue(
                             QJsonObject {{u"path"_s, chance(90) ? QJsonValue(text()) : value(1)},
                                 {u"content"_s, chance(90) ? QJsonValue(text()) : value(1)}})
                                    : value(1));
        }
        return files;
    }

    // A well-formed answer of the role, then up to three keys dropped, replaced or added,
    // so that every check of the role's contract is reached; now and then pure noise.
    QJsonObject answer(const QString &role)
    {
        QJsonObject answer;
        if (chance(80))
            answer = wellFormedAnswer(role);
        // Zero to three edits. Removing an absent key does nothing, so an answer can also come
        // through unchanged.
        for (int count = below(4); count > 0; --count) {
            const QString name = key();
            if (chance(30))
                answer.remove(name);
            else if (name == u"nodes"_s && chance(70))
                answer.insert(name, plan());
            else if (name == u"files"_s && chance(70))
                answer.insert(name, files());
            else
                answer.insert(name, value(2));
        }
        return answer;
    }

    QJsonArray roster()
    {
        QJsonArray agents;
        // 20 to 27 agents straddle the limit of 24; otherwise there are 0 to 7, which includes an
        // empty roster.
        const int count = chance(10) ? 20 + below(8) : below(8);
        for (int index = 0; index < count; ++index) {
            if (chance(5)) {
                agents.append(value(2));
                continue;
            }
            QJsonObject agent {{u"id"_s, chance(92) ? QJsonValue(shortId()) : value(1)}};
            if (chance(70)) {
                QJsonArray after;
                for (int links = below(3); links > 0; --links)
                    after.append(chance(90) ? QJsonValue(shortId()) : value(1));
                agent.insert(u"after"_s, chance(90) ? QJsonValue(after) : value(1));
            }
            // With two parents to pick from, linked agents agree on one about half the time, so
            // both sides of the same-stage rule are tried.
            if (chance(70))
                agent.insert(u"parent"_s, chance(80) ? QJsonValue(pick(parents)) : value(1));
            if (chance(80))
                agent.insert(u"mode"_s, chance(85) ? QJsonValue(u"workflow"_s) : value(1));
            agents.append(agent);
        }
        return agents;
    }

private:
    // Well formed in shape only: text() may be blank, and plan() and files() bring their own
    // defects, so even an unedited answer can be refused.
    QJsonObject wellFormedAnswer(const QString &role)
    {
        // The substring match lets one branch serve the whole family of judge and reviewer roles;
        // the later branches compare exact names.
        if (role.contains(u"judge"_s) || role.contains(u"reviewer"_s) || role == u"validator"_s) {
            return {{u"verdict"_s, u"APPROVE"_s}, {u"issues"_s, QJsonArray()},
                {u"required_changes"_s, QJsonArray()}, {u"confidence"_s, random.generateDouble()}};
        }
        if (role == u"planner"_s)
            return {{u"nodes"_s, plan()}};
        if (role == u"orchestrator"_s) {
            return {{u"title"_s, text()}, {u"requirements"_s, QJsonArray()},
                {u"acceptance_criteria"_s, QJsonArray()}, {u"questions"_s, QJsonArray()}};
        }
        if (role == u"structure"_s)
            return {{u"items"_s, QJsonArray {text()}}};
        if (role == u"coding"_s)
            return {{u"files"_s, files()}};
        // When this coin toss fails, control falls to the next branch, so a coordinator answer
        // either asks nothing or carries a question with options.
        if (role == u"coordinator"_s && chance(50))
            return {{u"needs_user"_s, false}, {u"summary"_s, text()}};
        if (role == u"coordinator"_s) {
            return {{u"needs_user"_s, true}, {u"summary"_s, text()}, {u"question"_s, text()},
                {u"options"_s, QJsonArray {text(), chance(80) ? QJsonValue(text()) : value(1)}}};
        }
        // Any role without a branch above gets just a summary.
        return {{u"summary"_s, text()}};
    }

    // Seven ids drawn from n0 to n29 are all different only about 47% of the time, so rosters and
    // plans with and without repeats are both common.
    QString shortId() { return u"n%1"_s.arg(below(30)); }

    const QStringList kinds {u"code"_s, u"tool"_s, u"research"_s, u"mcp"_s};
    const QStringList parents {u"planner"_s, QString()};

    QRandomGenerator random;
};

const QStringList roles {u"orchestrator"_s, u"planner"_s, u"requirements_judge"_s,
    u"architecture_judge"_s, u"risk_judge"_s, u"structure"_s, u"dependency_judge"_s,
    u"maintainability_judge"_s, u"coding"_s, u"correctness_reviewer"_s, u"integration_reviewer"_s,
    u"observer"_s, u"validator"_s, u"coordinator"_s, u"specialist"_s, u"workflow_reviewer"_s,
    u"chat"_s, u"chat_router"_s, u"terminal"_s, u"custom-agent"_s, QString()};

const QSet<QString> planMessages {u"Node must be object"_s, u"Graph requires 1..64 nodes"_s,
    u"Duplicate/empty node ID"_s, u"Unsupported node kind"_s, u"Node needs title"_s,
    u"Split long documents into chapters of at most 60000 characters each"_s,
    u"Dependency cycle"_s};

// The plan messages belong here because a planner's answer carries nodes. planMessages must stay
// defined above this set: globals in one source file are initialised in order of definition.
const QSet<QString> answerMessages = planMessages
    + QSet<QString> {u"Empty result"_s, u"Invalid verdict"_s,
        u"Review requires issues and required_changes arrays"_s, u"Invalid confidence"_s,
        u"Plan requires nodes"_s, u"Invalid task brief"_s, u"Brief title missing"_s,
        u"Structure requires items"_s, u"Code output needs files"_s, u"Too many files per node"_s,
        u"File requires path and content"_s, u"Coordinator summary missing"_s,
        u"Главный агент должен вернуть вопрос и варианты."_s, u"Вариант должен быть строкой."_s,
        u"Result requires summary"_s};

// Kept apart from the other sets, so a plan or contract message thrown for a roster fails the
// test.
const QSet<QString> rosterMessages {u"Можно добавить до 24 агентов"_s, u"Повторный ID агента"_s,
    u"Связанный агент не найден"_s, u"Связанные агенты должны работать перед одним этапом"_s,
    u"Связи между агентами требуют режима цепочки"_s,
    u"Связь создаёт цикл: агент не может ждать сам себя"_s};

// "Missing dependency: " names the id, so it is recognised by its beginning.
bool isPlanOrContractMessage(const QString &message, const QSet<QString> &known)
{
    return known.contains(message) || message.startsWith(u"Missing dependency: "_s);
}

// A breach of what the checks promise, other than their own refusal.
void promise(bool kept, const char *what)
{
    // A std::logic_error, because a std::runtime_error would be taken for a refusal; this one
    // lands in the loop's std::exception handler and fails the test.
    if (!kept)
        throw std::logic_error(what);
}

// Makes the attempts; each must return or throw std::runtime_error with a message that
// isExpected accepts. Some attempts must return, or the generator never got past the first
// checks and the loop proves little.
void expectReturnOrKnownRefusal(
    const std::function<void()> &attempt, const std::function<bool(const QString &)> &isExpected)
{
    int returned = 0;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        // The handlers go from the derived type to the general one; with std::exception first,
        // ordinary refusals would be reported as failures.
        try {
            attempt();
            ++returned;
        } catch (const std::runtime_error &error) {
            // Some messages are Cyrillic, so the bytes must be decoded as UTF-8 before they are
            // compared.
            const QString message = QString::fromUtf8(error.what());
            // QVERIFY2 and QFAIL return from this helper, not from the test that called it, so a
            // caller should put nothing after the call that relies on success.
            QVERIFY2(isExpected(message),
                qPrintable(u"iteration %1: unexpected refusal %2"_s.arg(iteration).arg(message)));
        } catch (const std::exception &error) {
            QFAIL(qPrintable(
                u"iteration %1: %2"_s.arg(iteration).arg(QString::fromUtf8(error.what()))));
        } catch (...) {
            QFAIL(qPrintable(u"iteration %1: threw something else"_s.arg(iteration)));
        }
    }
    QVERIFY(returned > 0);
}

// Whatever a load left behind, asking the graph what may run must be safe and sensible.
void queryGraph(const tarq::TaskGraph &graph)
{
    // With no nodes, no index can be both at least 0 and below 0, so an empty graph must name
    // nothing as ready.
    for (const int index : graph.ready())
        promise(
            index >= 0 && index < graph.nodes.size(), "ready() named an index outside the graph");
    promise(!graph.complete() || !graph.nodes.isEmpty(), "an empty graph counted as complete");
}

} // namespace

class TestUntrustedAnswers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void randomAnswersReturnOrThrowAContractMessage();
    void randomPlansLoadSoundOrThrowAPlanMessage();
    void randomRostersReturnOrThrowARosterMessage();
};

void TestUntrustedAnswers::randomAnswersReturnOrThrowAContractMessage()
{
    RandomJson random(seed);
    expectReturnOrKnownRefusal(
        [&] {
            // The role is drawn first because the shape of the answer depends on it.
            const QString role = random.pick(roles);
            tarq::validateOutput(role, random.answer(role));
        },
        [](const QString &message) { return isPlanOrContractMessage(message, answerMessages); });
}

void TestUntrustedAnswers::randomPlansLoadSoundOrThrowAPlanMessage()
{
    // Its own seed gives this test a sequence that does not depend on whether the other tests run.
    RandomJson random(seed + 1);
    expectReturnOrKnownRefusal(
        [&] {
            const QJsonArray plan = random.plan();
            tarq::TaskGraph graph;
            try {
                graph.load(plan);
            } catch (const std::runtime_error &) {
                queryGraph(graph);
                // Passes the original refusal on so that the loop still checks its message;
                // swallowing it would count the attempt as a return.
                throw;
            }
            queryGraph(graph);
            // One node per array element: a bad element has to refuse the whole plan rather than
            // be skipped quietly.
            promise(graph.nodes.size() == plan.size(), "a loaded plan lost or gained nodes");
            graph.validate();
        },
        [](const QString &message) { return isPlanOrContractMessage(message, planMessages); });
}

void TestUntrustedAnswers::randomRostersReturnOrThrowARosterMessage()
{
    RandomJson random(seed + 2);
    expectReturnOrKnownRefusal([&] { tarq::validateAgentWorkflow(random.roster()); },
        [](const QString &message) { return rosterMessages.contains(message); });
}

QTEST_GUILESS_MAIN(TestUntrustedAnswers)
#include "test_untrustedanswers.moc"
