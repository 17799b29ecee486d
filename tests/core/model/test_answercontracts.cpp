/*
 * Checks tarq::validateOutput, which picks a contract for an agent's answer from its role code and
 * throws a message when the answer breaks it. Most tables are filled through passes() and fails(),
 * or addRow() for answers built in code, and each row is run by the shared verifyRow(). One table
 * shows which role code leads to which contract; the others go through the contracts one at a
 * time, with boundary values and answers holding several faults to fix which fault is reported
 * first.
 */
#include "model/AnswerContracts.h"

#include "JsonText.h"
#include "TestSupport.h"

using namespace Qt::StringLiterals;
using tarq::test::objectFrom;

namespace {

// Each entry becomes a row of the empty answer test, so a role that is not listed here is not
// tried there unless it gets a row of its own.
const QStringList rolesWithPrompts {u"orchestrator"_s, u"planner"_s, u"requirements_judge"_s,
    u"architecture_judge"_s, u"risk_judge"_s, u"structure"_s, u"dependency_judge"_s,
    u"maintainability_judge"_s, u"coding"_s, u"correctness_reviewer"_s, u"integration_reviewer"_s,
    u"observer"_s, u"validator"_s, u"coordinator"_s, u"specialist"_s, u"workflow_reviewer"_s,
    u"chat"_s, u"chat_router"_s};

// Builds an answer with the given number of well-formed files, src/file0.js onwards, so that the
// file count is the one thing that can be wrong with it.
QJsonObject codingAnswerWith(int files)
{
    QJsonArray list;
    for (int index = 0; index < files; ++index)
        list.append(QJsonObject {{u"path"_s, u"src/file%1.js"_s.arg(index)},
            {u"content"_s, u"export const n = %1;\n"_s.arg(index)}});
    return {{u"files"_s, list}};
}

// Each table row: role, answer, and the message it must fail with (null: it must pass).
void addRow(
    const char *name, const QString &role, const QJsonObject &answer, const QString &message)
{
    // The values must be streamed in the order in which addColumns() declares the columns, and
    // with the same types.
    QTest::newRow(name) << role << answer << message;
}

// The null QString is the mark verifyRow() looks for. Valid JSON that is not an object would come
// out of objectFrom() as an empty object, so answers here must be written as objects.
void passes(const char *name, const QString &role, const QString &answer)
{
    addRow(name, role, objectFrom(answer), QString());
}

// The message must not be null, or verifyRow() would expect the answer to pass.
void fails(const char *name, const QString &role, const QString &answer, const QString &message)
{
    addRow(name, role, objectFrom(answer), message);
}

// Has to be called before the first row is added, since Qt Test needs the columns in place by
// then.
void addColumns()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("message");
}

// Works outside the test class because QFETCH reads from the row currently being run. A failed
// comparison returns from this function alone, which is enough as long as the slots do nothing
// after calling it.
void verifyRow()
{
    QFETCH(QString, role);
    QFETCH(QJsonObject, answer);
    QFETCH(QString, message);
    if (message.isNull())
        QCOMPARE(tarq::test::thrownMessage([&] { tarq::validateOutput(role, answer); }), QString());
    else
        TARQ_VERIFY_THROWS(tarq::validateOutput(role, answer), message);
}

} // namespace

// Qt Test pairs a slot with its table by name, the slot's name plus "_data", so the two must be
// renamed together.
class TestAnswerContracts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyAnswerFailsForEveryRole_data();
    void emptyAnswerFailsForEveryRole();
    void roleCodeChoosesTheContract_data();
    void roleCodeChoosesTheContract() { verifyRow(); }
    void reviewContract_data();
    void reviewContract() { verifyRow(); }
    void planContract_data();
    void planContract() { verifyRow(); }
    void briefContract_data();
    void briefContract() { verifyRow(); }
    void structureContract_data();
    void structureContract() { verifyRow(); }
    void codeContract_data();
    void codeContract() { verifyRow(); }
    void decisionContract_data();
    void decisionContract() { verifyRow(); }
    void summaryContract_data();
    void summaryContract() { verifyRow(); }
};

void TestAnswerContracts::emptyAnswerFailsForEveryRole_data()
{
    QTest::addColumn<QString>("role");
    for (const QString &role : rolesWithPrompts)
        QTest::newRow(qPrintable(role)) << role;
    // The last three rows go beyond the list above: a role with no entry there, an id no contract
    // is named after, and a null role. An empty answer must fail for them too.
    QTest::newRow("terminal") << u"terminal"_s;
    QTest::newRow("custom agent id") << u"3f2a9c1e-custom"_s;
    QTest::newRow("empty role") << QString();
}

// The emptiness check comes before the choice of contract. A planner that returns {} therefore
// gets "Empty result" and not "Plan requires nodes".
void TestAnswerContracts::emptyAnswerFailsForEveryRole()
{
    QFETCH(QString, role);
    TARQ_VERIFY_THROWS(tarq::validateOutput(role, QJsonObject()), u"Empty result"_s);
}

void TestAnswerContracts::roleCodeChoosesTheContract_data()
{
    // A bare summary satisfies only the summary contract, so each group shows by its first check.
    addColumns();
    const QString summaryOnly = uR"({"summary":"Готово"})"_s;
    const QString review = u"Invalid verdict"_s;
    // The role code doubles as the row name, so a failing row names the role at once.
    for (const char *role : {"requirements_judge", "architecture_judge", "risk_judge",
             "dependency_judge", "maintainability_judge", "correctness_reviewer",
             "integration_reviewer", "validator", "workflow_reviewer"})
        fails(role, QString::fromLatin1(role), summaryOnly, review);
    fails("planner", u"planner"_s, summaryOnly, u"Plan requires nodes"_s);
    fails("orchestrator", u"orchestrator"_s, summaryOnly, u"Invalid task brief"_s);
    fails("structure", u"structure"_s, summaryOnly, u"Structure requires items"_s);
    fails("coding", u"coding"_s, summaryOnly, u"Code output needs files"_s);
    // The answer has no needs_user, so the coordinator's contract treats it as a question for the
    // user and misses the question and the options.
    fails("coordinator", u"coordinator"_s, summaryOnly,
        u"Главный агент должен вернуть вопрос и варианты."_s);
    // These codes have no contract of their own and fall back to the summary contract, which the
    // answer meets.
    for (const char *role : {"observer", "specialist", "chat", "chat_router", "terminal"})
        passes(role, QString::fromLatin1(role), summaryOnly);

    // "judge" and "reviewer" are looked for anywhere in the code, so custom codes that contain
    // them are held to the review contract as well.
    fails("code merely containing judge", u"superjudge2"_s, summaryOnly, review);
    fails("code merely containing reviewer", u"my_reviewer_x"_s, summaryOnly, review);
    // The substring rule is stronger than any likeness to a role with its own contract.
    fails("judge wins over planner-like codes", u"planner_judge"_s, summaryOnly, review);
    // The other codes must match in full and in lower case. "validator_extra", "Validator",
    // "JUDGE" and "planner2" all end up with the summary contract, which is why a bare summary
    // passes.
    passes("code beginning with validator", u"validator_extra"_s, summaryOnly);
    passes("capitalised Validator", u"Validator"_s, summaryOnly);
    passes("upper-case JUDGE", u"JUDGE"_s, summaryOnly);
    passes("planner with a suffix", u"planner2"_s, summaryOnly);
    passes("custom agent id", u"a1b2c3"_s, summaryOnly);
}

// The checks run in the order verdict, the two lists, confidence. The rows that lack several parts
// at once depend on that order.
void TestAnswerContracts::reviewContract_data()
{
    addColumns();
    const QString judge = u"risk_judge"_s;
    passes("approve", judge,
        uR"({"verdict":"APPROVE","issues":[],"required_changes":[],"confidence":0.9})"_s);
    // Confidence may be written as an integer, and both ends of the range 0 to 1 belong to it:
    // this row has 1 and the next has 0.
    passes("revise with integer confidence 1", u"validator"_s,
        uR"({"verdict":"REVISE","issues":["x"],"required_changes":["y"],"confidence":1})"_s);
    passes("reject with confidence 0", u"correctness_reviewer"_s,
        uR"({"verdict":"REJECT","issues":[],"required_changes":[],"confidence":0})"_s);
    // The lists must be arrays, but numbers, objects and nulls inside them are let through.
    passes("elements of the lists are not examined", u"workflow_reviewer"_s,
        uR"({"verdict":"APPROVE","issues":[1,{}],"required_changes":[null],"confidence":0.0})"_s);
    fails("lower-case verdict", judge,
        uR"({"verdict":"approve","issues":[],"required_changes":[],"confidence":0.5})"_s,
        u"Invalid verdict"_s);
    fails("missing verdict", judge, uR"({"issues":[],"required_changes":[],"confidence":0.5})"_s,
        u"Invalid verdict"_s);
    fails("verdict in a list", judge,
        uR"({"verdict":["APPROVE"],"issues":[],"required_changes":[],"confidence":0.5})"_s,
        u"Invalid verdict"_s);
    // The lists and the confidence are absent as well, and the verdict is still the fault named.
    fails("verdict before the lists", judge, uR"({"verdict":"WAIT"})"_s, u"Invalid verdict"_s);
    fails("missing issues", judge,
        uR"({"verdict":"APPROVE","required_changes":[],"confidence":0.5})"_s,
        u"Review requires issues and required_changes arrays"_s);
    fails("required_changes as text", judge,
        uR"({"verdict":"APPROVE","issues":[],"required_changes":"none","confidence":0.5})"_s,
        u"Review requires issues and required_changes arrays"_s);
    // "issues" is an object, and required_changes and confidence are missing. The message about
    // the lists must come before the one about confidence.
    fails("lists before confidence", judge, uR"({"verdict":"APPROVE","issues":{}})"_s,
        u"Review requires issues and required_changes arrays"_s);
    fails("confidence as text", judge,
        uR"({"verdict":"APPROVE","issues":[],"required_changes":[],"confidence":"0.9"})"_s,
        u"Invalid confidence"_s);
    // This row and the next lie just outside the range on either side, 1.5 above and -0.01 below.
    // Such values are refused, not clamped.
    fails("confidence 1.5", judge,
        uR"({"verdict":"APPROVE","issues":[],"required_changes":[],"confidence":1.5})"_s,
        u"Invalid confidence"_s);
    fails("negative confidence", judge,
        uR"({"verdict":"APPROVE","issues":[],"required_changes":[],"confidence":-0.01})"_s,
        u"Invalid confidence"_s);
    fails("missing confidence", judge,
        uR"({"verdict":"APPROVE","issues":[],"required_changes":[]})"_s, u"Invalid confidence"_s);
    // true must not be converted to 1 and accepted.
    fails("boolean confidence", judge,
        uR"({"verdict":"APPROVE","issues":[],"required_changes":[],"confidence":true})"_s,
        u"Invalid confidence"_s);
}

// Apart from "Plan requires nodes", the messages are the ones the task graph tests expect from
// TaskGraph::load(), so a change of wording there affects both tables.
void TestAnswerContracts::planContract_data()
{
    addColumns();
    const QString planner = u"planner"_s;
    passes("sound plan", planner, uR"({"nodes":[
        {"id":"a","title":"Страница","kind":"code","input":{"path":"index.html"},"priority":2},
        {"id":"b","title":"Проверка","kind":"tool","dependencies":["a"],
         "input":{"program":"/usr/bin/node","arguments":["--check","app.js"]}}]})"_s);
    // "nodes" has to be an array: an object in its place is treated like a missing key.
    fails("nodes as an object", planner, uR"({"nodes":{"id":"a"}})"_s, u"Plan requires nodes"_s);
    fails("no nodes key", planner, uR"({"summary":"план"})"_s, u"Plan requires nodes"_s);
    fails("a node that is text", planner, uR"({"nodes":["a"]})"_s, u"Node must be object"_s);
    // An empty array does count as nodes, so this answer gets past the contract's own check and is
    // refused by the node count of the graph.
    fails("no nodes in the list", planner, uR"({"nodes":[]})"_s, u"Graph requires 1..64 nodes"_s);
    fails("repeated id", planner, uR"({"nodes":[{"id":"a","title":"A","kind":"code"},
        {"id":"a","title":"B","kind":"code"}]})"_s,
        u"Duplicate/empty node ID"_s);
    fails("unknown kind", planner, uR"({"nodes":[{"id":"a","title":"A","kind":"shell"}]})"_s,
        u"Unsupported node kind"_s);
    fails("no title", planner, uR"({"nodes":[{"id":"a","kind":"code"}]})"_s, u"Node needs title"_s);
    // 120000 is twice the limit of 60000 characters; the exact boundary is tested with the task
    // graph.
    fails("document too long", planner,
        uR"({"nodes":[{"id":"a","title":"A","kind":"research","input":{"min_chars":120000}}]})"_s,
        u"Split long documents into chapters of at most 60000 characters each"_s);
    fails("unknown dependency", planner,
        uR"({"nodes":[{"id":"a","title":"A","kind":"code","dependencies":["z"]}]})"_s,
        u"Missing dependency: z"_s);
    fails("cycle", planner, uR"({"nodes":[
        {"id":"a","title":"A","kind":"code","dependencies":["b"]},
        {"id":"b","title":"B","kind":"code","dependencies":["a"]}]})"_s,
        u"Dependency cycle"_s);
}

// The three lists requirements, acceptance_criteria and questions are checked together under one
// message, and the title after them.
void TestAnswerContracts::briefContract_data()
{
    addColumns();
    const QString orchestrator = u"orchestrator"_s;
    passes("full brief", orchestrator, uR"({"title":"Калькулятор",
        "original_request":"Сделай калькулятор","requirements":["Сложение"],"constraints":[],
        "acceptance_criteria":["2+2=4"],"questions":[],"risk_level":"low"})"_s);
    // original_request, constraints and risk_level may be left out, and the required lists may be
    // empty.
    passes("only the checked keys", orchestrator,
        uR"({"title":"T","requirements":[],"acceptance_criteria":[],"questions":[]})"_s);
    // A title is tested for being empty, not for being blank, so three spaces pass. The
    // coordinator's summary is stricter and refuses a single space.
    passes("title of blanks", orchestrator,
        uR"({"title":"   ","requirements":[],"acceptance_criteria":[],"questions":[]})"_s);
    fails("no questions", orchestrator,
        uR"({"title":"T","requirements":[],"acceptance_criteria":[]})"_s, u"Invalid task brief"_s);
    fails("requirements as text", orchestrator,
        uR"({"title":"T","requirements":"всё","acceptance_criteria":[],"questions":[]})"_s,
        u"Invalid task brief"_s);
    fails("acceptance criteria as an object", orchestrator,
        uR"({"title":"T","requirements":[],"acceptance_criteria":{},"questions":[]})"_s,
        u"Invalid task brief"_s);
    // The title is missing too, but the missing lists are reported first.
    fails("lists before the title", orchestrator, uR"({"requirements":[]})"_s,
        u"Invalid task brief"_s);
    fails("no title", orchestrator,
        uR"({"requirements":[],"acceptance_criteria":[],"questions":[]})"_s,
        u"Brief title missing"_s);
    fails("empty title", orchestrator,
        uR"({"title":"","requirements":[],"acceptance_criteria":[],"questions":[]})"_s,
        u"Brief title missing"_s);
    // A title that is not a string counts as missing; the number is not turned into text.
    fails("numeric title", orchestrator,
        uR"({"title":7,"requirements":[],"acceptance_criteria":[],"questions":[]})"_s,
        u"Brief title missing"_s);
}

void TestAnswerContracts::structureContract_data()
{
    addColumns();
    passes("items", u"structure"_s, uR"({"items":["index.html loads app.js"]})"_s);
    // Unlike "files" in a coding answer, "items" may be an empty list; it just has to be an array.
    passes("empty items", u"structure"_s, uR"({"items":[]})"_s);
    fails("items as text", u"structure"_s, uR"({"items":"index.html"})"_s,
        u"Structure requires items"_s);
    fails("no items", u"structure"_s, uR"({"summary":"x"})"_s, u"Structure requires items"_s);
}

void TestAnswerContracts::codeContract_data()
{
    addColumns();
    const QString coding = u"coding"_s;
    // These rows use addRow() directly because their answers are built in code. 16 files are the
    // most a node may return, so 16 passes and 17 fails.
    addRow("one file", coding, codingAnswerWith(1), QString());
    addRow("16 files", coding, codingAnswerWith(16), QString());
    addRow("17 files", coding, codingAnswerWith(17), u"Too many files per node"_s);
    addRow("10000 files", coding, codingAnswerWith(10000), u"Too many files per node"_s);
    // The 17 entries are plain numbers, so each would fail as a file too. The count is checked
    // first and decides the message.
    addRow("count before entries", coding,
        objectFrom(uR"({"files":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]})"_s),
        u"Too many files per node"_s);
    // Path and content must be strings, but empty strings are accepted by this contract.
    passes("empty path and content", coding, uR"({"files":[{"path":"","content":""}]})"_s);
    fails("empty files", coding, uR"({"files":[]})"_s, u"Code output needs files"_s);
    fails("files as an object", coding, uR"({"files":{"path":"a","content":"b"}})"_s,
        u"Code output needs files"_s);
    fails("no files", coding, uR"({"summary":"x"})"_s, u"Code output needs files"_s);
    fails("numeric content", coding, uR"({"files":[{"path":"a.txt","content":5}]})"_s,
        u"File requires path and content"_s);
    fails("no path", coding, uR"({"files":[{"content":"x"}]})"_s,
        u"File requires path and content"_s);
    fails("a file that is text", coding, uR"({"files":["a.txt"]})"_s,
        u"File requires path and content"_s);
    // The first entry is sound and the second has a list as its path, which shows that checking
    // does not stop after the first file.
    fails("a bad file after a good one", coding,
        uR"({"files":[{"path":"a","content":"b"},{"path":["c"],"content":"d"}]})"_s,
        u"File requires path and content"_s);
}

// The value of needs_user selects one of two sets of rules. The boolean false means a correction,
// which needs a summary; anything else means a question, which needs a summary string, a question
// and at least one option.
void TestAnswerContracts::decisionContract_data()
{
    addColumns();
    const QString coordinator = u"coordinator"_s;
    const QString needsChoice = u"Главный агент должен вернуть вопрос и варианты."_s;
    passes("technical correction", coordinator,
        uR"({"needs_user":false,"summary":"Исправить путь к скрипту"})"_s);
    // In a correction the question and the options are not looked at, so their wrong types do no
    // harm.
    passes("correction ignores question and options", coordinator,
        uR"({"needs_user":false,"summary":"Исправить","question":5,"options":"x"})"_s);
    // Blanks are not enough for a summary here, although the question branch below accepts an
    // empty one.
    fails("correction with a blank summary", coordinator,
        uR"({"needs_user":false,"summary":" "})"_s, u"Coordinator summary missing"_s);
    fails("correction without a summary", coordinator, uR"({"needs_user":false})"_s,
        u"Coordinator summary missing"_s);
    fails("correction with a numeric summary", coordinator,
        uR"({"needs_user":false,"summary":1})"_s, u"Coordinator summary missing"_s);
    passes("question for the user", coordinator, uR"({"needs_user":true,"summary":"",
        "question":"Какой цвет?","options":["Синий","Красный"]})"_s);
    // Leaving needs_user out has the same effect as setting it to true.
    passes("question without needs_user", coordinator,
        uR"({"summary":"s","question":"Какой цвет?","options":["Синий"]})"_s);
    fails("summary alone", coordinator, uR"({"summary":"Нужно решение"})"_s, needsChoice);
    // The text "false" is not the boolean false, so the answer is judged as a question and fails
    // for want of one, despite its usable summary.
    fails("needs_user as the text false", coordinator,
        uR"({"needs_user":"false","summary":"Исправить"})"_s, needsChoice);
    fails("blank question", coordinator,
        uR"({"needs_user":true,"summary":"","question":"  ","options":["a"]})"_s, needsChoice);
    fails("no options", coordinator,
        uR"({"needs_user":true,"summary":"","question":"Что?","options":[]})"_s, needsChoice);
    fails("options as text", coordinator,
        uR"({"needs_user":true,"summary":"","question":"Что?","options":"a"})"_s, needsChoice);
    // The summary may be empty in this branch but must be a string: 0 is refused here, and a
    // missing summary in the next row.
    fails("numeric summary with a question", coordinator,
        uR"({"needs_user":true,"summary":0,"question":"Что?","options":["a"]})"_s, needsChoice);
    fails("no summary with a question", coordinator,
        uR"({"needs_user":true,"question":"Что?","options":["a"]})"_s, needsChoice);
    // The list itself is in order and one element is not a string, which has a message of its own.
    fails("a numeric option", coordinator,
        uR"({"needs_user":true,"summary":"","question":"Что?","options":["Один",2]})"_s,
        u"Вариант должен быть строкой."_s);
}

// The summary contract asks for a string under "summary" and nothing more. The string may be
// empty, and further keys such as "extra" are ignored.
void TestAnswerContracts::summaryContract_data()
{
    addColumns();
    passes("empty summary", u"observer"_s, uR"({"summary":""})"_s);
    // chat_router gets no check of its own, so an answer that names no action passes.
    passes("router without an action", u"chat_router"_s, uR"({"summary":"Это вопрос"})"_s);
    passes("custom agent", u"agent-42"_s, uR"({"summary":"Готово","extra":1})"_s);
    fails("numeric summary", u"observer"_s, uR"({"summary":5})"_s, u"Result requires summary"_s);
    // Text under another key does not stand in for the summary.
    fails("no summary", u"specialist"_s, uR"({"result":"Готово"})"_s, u"Result requires summary"_s);
    fails("summary in a list", u"chat"_s, uR"({"summary":["Готово"]})"_s,
        u"Result requires summary"_s);
}

QTEST_GUILESS_MAIN(TestAnswerContracts)
#include "test_answercontracts.moc"
