/*
 * Runs the obj_transform job on OBJ files in a throwaway project and checks its answers and the
 * files it leaves. init() lays out a fresh project before each test or data row, the row supplies
 * the scale and translation, and transform() adds the operation and the paths before it calls
 * mediaJob() in this process. Accepted jobs are compared byte for byte; refused ones go through
 * refusalFault(), whose text must come back empty. The overflow rows go through runWorker()
 * instead, so that the exit code is checked too.
 */
#include "media/MediaJob.h"

#include "MediaTestKit.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::test::readFile;
using tarq::test::writeFile;

class TestObjTransform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void rewritesOnlyVertexLines_data();
    void rewritesOnlyVertexLines();
    void rewritesVertexText_data();
    void rewritesVertexText();
    void refusesAndLeavesNoResult_data();
    void refusesAndLeavesNoResult();
    void refusesAModelOverSixtyFourMebibytes();
    void refusesACoordinateThatOverflows_data();
    void refusesACoordinateThatOverflows();

private:
    QString project() const { return dir->filePath(u"project"_s); }
    QString inProject(const QString &relative) const { return project() + u'/' + relative; }
    QJsonObject transform(const QString &input, const QString &output, QJsonObject job) const;

    std::unique_ptr<QTemporaryDir> dir;
};

void TestObjTransform::init()
{
    // The new folder is made before the assignment drops the old one with its contents, so no row
    // can pass on a result that an earlier row wrote.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(project()));
    // The job works on a copy, so the file under tests/data stays as it is for the next row.
    QVERIFY(QFile::copy(tarq::test::dataPath(u"media/model.obj"_s), inProject(u"model.obj"_s)));
}

QJsonObject TestObjTransform::transform(
    const QString &input, const QString &output, QJsonObject job) const
{
    // The row's object comes by value: these keys are added to a copy and would replace any of the
    // same name.
    job.insert(u"operation"_s, u"obj_transform"_s);
    job.insert(u"root"_s, project());
    job.insert(u"input"_s, input);
    job.insert(u"output"_s, output);
    return tarq::mediaJob(job);
}

// model.obj has CRLF line ends, comments, a material, faces, normals, texture coordinates,
// lines that only look like vertices, a vertex with tabs and a weight, one with colours, an
// LF-only vertex and a last line without a line end.
void TestObjTransform::rewritesOnlyVertexLines_data()
{
    QTest::addColumn<QJsonObject>("job");
    QTest::addColumn<QString>("expected"); // under tests/data/media

    QTest::newRow("scale and translate")
        << QJsonObject {{u"scale"_s, 2}, {u"translate"_s, QJsonArray {1, -2, 0.5}}}
        << u"model-scaled-moved.obj"_s;
    // A list that is not three elements long is dropped whole: 1 and -2 do not move x and y
    // either, so this row expects the same file as the one below.
    QTest::newRow("translate with 2 elements moves nothing") << QJsonObject {{u"scale"_s, 2},
        {u"translate"_s, QJsonArray {1, -2}}} << u"model-scaled.obj"_s;
    // A text element counts as 0 even when it spells a number, as "1" does here.
    QTest::newRow("translate as texts moves by 0")
        << QJsonObject {{u"scale"_s, 2}, {u"translate"_s, QJsonArray {u"1"_s, u"-2"_s, u"x"_s}}}
        << u"model-scaled.obj"_s;
}

void TestObjTransform::rewritesOnlyVertexLines()
{
    QFETCH(QJsonObject, job);
    QFETCH(QString, expected);

    // Read before the job runs, to show afterwards that the input kept its bytes.
    const QByteArray original = readFile(inProject(u"model.obj"_s));
    const QJsonObject result = transform(u"model.obj"_s, u"out/model.obj"_s, job);
    const QByteArray wanted = readFile(tarq::test::dataPath(u"media/"_s + expected));
    // The whole object is compared, so an extra key would fail too. The path comes back relative,
    // as it was given, and bytes is the size of the result, not of the input.
    QCOMPARE(result,
        QJsonObject(
            {{u"success"_s, true}, {u"path"_s, u"out/model.obj"_s}, {u"bytes"_s, wanted.size()}}));
    // init() makes no "out" folder, so the job has to create it.
    QCOMPARE(readFile(inProject(u"out/model.obj"_s)), wanted);
    QCOMPARE(readFile(inProject(u"model.obj"_s)), original);
}

void TestObjTransform::rewritesVertexText_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QJsonObject>("job");
    QTest::addColumn<QByteArray>("output");

    // In binary, 0.1 * 3 is 0.30000000000000004; rounding to twelve significant digits brings back
    // 0.3.
    QTest::newRow("0.1 scaled by 3")
        << QByteArray("v 0.1 0.2 0.3\n") << QJsonObject {{u"scale"_s, 3}}
        << QByteArray("v 0.3 0.6 0.9\n");
    // Without a scale the numbers are still written anew. 100000000000000 needs more than twelve
    // digits and 0.000001 is below 0.0001, so both take the exponent form.
    QTest::newRow("twelve significant digits")
        << QByteArray("v 1.23456789012345 100000000000000 0.000001\n") << QJsonObject()
        << QByteArray("v 1.23456789012 1e+14 1e-06\n");
    // The largest scale accepted; 100,000.5 is refused below. The CRLF of a vertex line becomes
    // LF.
    QTest::newRow("scale of 100,000")
        << QByteArray("v 1 -1 0\r\n") << QJsonObject {{u"scale"_s, 100000}}
        << QByteArray("v 100000 -100000 0\n");
    // A text is not read as a number, so "5" leaves the factor at 1. Runs of spaces and tabs
    // shrink to one space.
    QTest::newRow("scale as text counts as 1")
        << QByteArray("v  1   2\t3\n") << QJsonObject {{u"scale"_s, u"5"_s}}
        << QByteArray("v 1 2 3\n");
    QTest::newRow("no line end") << QByteArray("v 1 2 3") << QJsonObject {{u"scale"_s, 2}}
                                 << QByteArray("v 2 4 6\n");
    // The first two have thirteen digits, the last a 5, and are exact in binary. Rounding ties to
    // even would keep ...012 and ...312; the expected ends are ...013 and ...313.
    QTest::newRow("a tie at the twelfth digit rounds away from zero")
        << QByteArray("v 1234567890125 0.2012939453125 -2.5e-5\n") << QJsonObject()
        << QByteArray("v 1.23456789013e+12 0.201293945313 -2.5e-05\n");
    // The first three words are the coordinates and double to 1, 10 and 2000. What follows the
    // third is carried over as text, so 0x1 is not doubled.
    QTest::newRow("numbers in the forms C allows")
        << QByteArray("v +.5 5. 1E3 0x1 -0\n") << QJsonObject {{u"scale"_s, 2}}
        << QByteArray("v 1 10 2000 0x1 -0\n");
    // The input literal is split after \xa0 because a hex escape takes every hex digit that
    // follows: the 2 would become part of it. The word after the third coordinate keeps its bytes.
    QTest::newRow("a non-breaking space is white space")
        << QByteArray("v 1\xc2\xa0"
                      "2\t3 \xd1\x86\xd0\xb2\xd0\xb5\xd1\x82\r\n")
        << QJsonObject {{u"scale"_s, 2}}
        << QByteArray("v 2 4 6 \xd1\x86\xd0\xb2\xd0\xb5\xd1\x82\n");
    // A line is taken at most 1,048,575 bytes at a time: the rest of this one is copied.
    QTest::newRow("a line longer than a mebibyte")
        << QByteArray("v 1 2 3" + QByteArray(1048576, ' ') + "x\n") << QJsonObject {{u"scale"_s, 2}}
        << QByteArray("v 2 4 6\n" + QByteArray(8, ' ') + "x\n");
}

void TestObjTransform::rewritesVertexText()
{
    QFETCH(QByteArray, input);
    QFETCH(QJsonObject, job);
    QFETCH(QByteArray, output);

    // The upper-case suffix shows that the check for OBJ ignores case.
    QVERIFY(writeFile(inProject(u"in.OBJ"_s), input));
    const QJsonObject result = transform(u"in.OBJ"_s, u"out/new.obj"_s, job);
    QCOMPARE(result.value(u"success"_s), QJsonValue(true));
    // In the row over a mebibyte, the first piece is "v 1 2 3" and 1,048,568 spaces, 1,048,575
    // bytes in all. It is rewritten as a vertex, and the 8 spaces and "x" left over follow as they
    // are.
    QCOMPARE(readFile(inProject(u"out/new.obj"_s)), output);
}

void TestObjTransform::refusesAndLeavesNoResult_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("bytes"); // of the input
    QTest::addColumn<QJsonObject>("job");
    QTest::addColumn<QString>("message");

    const QString objOnly = u"Преобразование геометрии поддерживает OBJ"_s;
    const QString badScale = u"Неверный масштаб"_s;
    // A well-formed model, so the rows that use it can be refused only for their names or their
    // scale.
    const QByteArray cube = "v 1 2 3\nf 1 1 1\n";
    QTest::newRow("an stl input") << u"in.stl"_s << u"out/a.obj"_s << cube << QJsonObject()
                                  << objOnly;
    QTest::newRow("a txt output") << u"in.obj"_s << u"out/a.txt"_s << cube << QJsonObject()
                                  << objOnly;
    QTest::newRow("scale 0") << u"in.obj"_s << u"out/a.obj"_s << cube
                             << QJsonObject {{u"scale"_s, 0}} << badScale;
    QTest::newRow("negative scale")
        << u"in.obj"_s << u"out/a.obj"_s << cube << QJsonObject {{u"scale"_s, -2}} << badScale;
    QTest::newRow("scale 100,000.5") << u"in.obj"_s << u"out/a.obj"_s << cube
                                     << QJsonObject {{u"scale"_s, 100000.5}} << badScale;
    // The first vertex is good, so the fault shows up only after a line that could already have
    // been written; even then no result may remain.
    QTest::newRow("a vertex of two numbers")
        << u"in.obj"_s << u"out/a.obj"_s << QByteArray("v 1 2 3\nv 1 2\nf 1 2 3\n") << QJsonObject()
        << u"Повреждённая вершина OBJ"_s;
    QTest::newRow("a word for a coordinate")
        << u"in.obj"_s << u"out/a.obj"_s << QByteArray("v 1 2 three\n") << QJsonObject()
        << u"Неверная координата OBJ"_s;
    // The whole word must be a number: a parser that stops at the comma would take this for 1.
    QTest::newRow("a comma for a decimal point")
        << u"in.obj"_s << u"out/a.obj"_s << QByteArray("v 1,5 2 3\n") << QJsonObject()
        << u"Неверная координата OBJ"_s;
    // C's strtod() reads "inf" as a number, so parsing alone does not refuse it.
    QTest::newRow("an infinite coordinate")
        << u"in.obj"_s << u"out/a.obj"_s << QByteArray("v 1 inf 3\n") << QJsonObject()
        << u"Неверная координата OBJ"_s;
}

void TestObjTransform::refusesAndLeavesNoResult()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QByteArray, bytes);
    QFETCH(QJsonObject, job);
    QFETCH(QString, message);

    QVERIFY(writeFile(inProject(input), bytes));
    const QString fault = tarq::test::refusalFault(
        transform(input, output, job), message, inProject(input), bytes, inProject(output));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestObjTransform::refusesAModelOverSixtyFourMebibytes()
{
    QFile model(inProject(u"large.obj"_s));
    // 67,108,865 bytes, one past the limit. Growing the file by resize() spares the test from
    // writing them.
    QVERIFY(model.open(QIODevice::WriteOnly) && model.resize(64 * 1024 * 1024 + 1));
    model.close();

    const QString fault = tarq::test::refusalFault(transform(u"large.obj"_s, u"out/a.obj"_s, {}),
        u"OBJ не читается или превышает 64 МиБ"_s, inProject(u"large.obj"_s),
        readFile(inProject(u"large.obj"_s)), inProject(u"out/a.obj"_s));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// 1e308 scaled by 10 is no longer a number a reader takes: it would be written as "inf".
void TestObjTransform::refusesACoordinateThatOverflows_data()
{
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QJsonObject>("job");

    // The good first vertex comes before the one that overflows, so a partly made result would
    // show.
    QTest::newRow("scaled past the largest number")
        << QByteArray("v 1 2 3\nv 1e308 1 1\n") << QJsonObject {{u"scale"_s, 10}};
    // Both numbers are finite, but their sum of -2.5e308 is beyond the largest double, about
    // 1.8e308 in size.
    QTest::newRow("moved past the largest number") << QByteArray(
        "v 1 2 -1.5e308\n") << QJsonObject {{u"translate"_s, QJsonArray {0, 0, -1e308}}};
}

void TestObjTransform::refusesACoordinateThatOverflows()
{
    QFETCH(QByteArray, model);
    QFETCH(QJsonObject, job);

    QVERIFY(writeFile(inProject(u"huge.obj"_s), model));
    // The job is put together here because transform() would run it in this process, where there
    // is no exit code to check.
    job.insert(u"operation"_s, u"obj_transform"_s);
    job.insert(u"root"_s, project());
    job.insert(u"input"_s, u"huge.obj"_s);
    job.insert(u"output"_s, u"out/moved.obj"_s);
    const tarq::test::WorkerRun run = tarq::test::runWorker(job);
    // A refused job ends the worker with 2, besides the message in its result.
    QCOMPARE(run.exitCode, 2);
    const QString fault = tarq::test::refusalFault(run.result, u"Неверная координата OBJ"_s,
        inProject(u"huge.obj"_s), model, inProject(u"out/moved.obj"_s));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

QTEST_GUILESS_MAIN(TestObjTransform)
#include "test_objtransform.moc"
