#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

namespace tarq::test {

// The message of the std::runtime_error that call throws, or a null QString when it returns.
QString thrownMessage(const std::function<void()> &call);

// A file under tests/data of the source tree.
QString dataPath(const QString &relative);

// Writes a shell script that exits 0 at path, making its folders, with those permissions
// (by default one its owner may run). False when any step fails.
bool writeScript(const QString &path,
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

// Records every message logged while it lives, then hands each on to the handler that was
// installed before it, so Qt Test still sees (and may expect) them. One at a time.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Every message so far, with its category, one per element.
    QStringList lines;
};

} // namespace tarq::test

// Fails the test unless the expression throws std::runtime_error with exactly this message.
#define TARQ_VERIFY_THROWS(expression, expectedMessage)                                            \
    do {                                                                                           \
        const QString tarqThrown_ = ::tarq::test::thrownMessage([&] { (void)(expression); });      \
        QVERIFY2(!tarqThrown_.isNull(), "expected an exception, nothing was thrown");              \
        QCOMPARE(tarqThrown_, QString(expectedMessage));                                           \
    } while (false)
