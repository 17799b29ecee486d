/*
 * Checks how projectFolderName turns a free-form project name and an id into one folder name. The
 * cases show refused characters becoming underscores, the ends being trimmed, long names being cut
 * and a stand-by word being used when nothing is left. The id's first eight characters follow
 * after a hyphen.
 */
#include "backend/ProjectFolderName.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// All expected names end in "0123abcd", the start of this id, so changing it means changing each
// row.
const QString projectId = u"0123abcd-4567-89ef-0123-456789abcdef"_s;

} // namespace

class ProjectFolderNameTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesBecomePortableFolderNames_data();
    void namesBecomePortableFolderNames();
};

void ProjectFolderNameTest::namesBecomePortableFolderNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");

    QTest::newRow("plain name") << u"Калькулятор"_s << u"Калькулятор-0123abcd"_s;
    // The final dot shows only once the blanks after it are gone, so trimming must handle dots and
    // blanks together.
    QTest::newRow("colon replaced, trailing dot and blanks removed")
        << u"  Калькулятор: версия 2.  "_s << u"Калькулятор_ версия 2-0123abcd"_s;
    QTest::newRow("every character Windows refuses")
        << u"a<b>c:d\"e/f\\g|h?i*j"_s << u"a_b_c_d_e_f_g_h_i_j-0123abcd"_s;
    // The _s literal carries its length, so the embedded U+0000 does not end the string and
    // reaches the function.
    QTest::newRow("control characters inside")
        << u"a\u0001b\u001fc\u0000d"_s << u"a_b_c_d-0123abcd"_s;
    QTest::newRow("tab inside") << u"a\tb"_s << u"a_b-0123abcd"_s;
    QTest::newRow("80 characters keep 60")
        << QString(80, u'я') << QString(60, u'я') + u"-0123abcd"_s;
    // 58 letters, 2 blanks and "tail" make 64; the cut at 60 ends in the two blanks, so trimming
    // has to follow the cut.
    QTest::newRow("cut, then trailing blanks of the cut removed")
        << QString(58, u'x') + u"  tail"_s << QString(58, u'x') + u"-0123abcd"_s;
    // The emoji takes two UTF-16 units, making 61. A plain cut at 60 would leave half a surrogate
    // pair, so the whole character goes and 59 remain.
    QTest::newRow("a cut keeps a character whole")
        << QString(59, u'x') + u"😀"_s << QString(59, u'x') + u"-0123abcd"_s;
    QTest::newRow("three dots") << u"..."_s << u"project-0123abcd"_s;
    QTest::newRow("dots and blanks") << u". . ."_s << u"project-0123abcd"_s;
    QTest::newRow("two dots") << u".."_s << u"project-0123abcd"_s;
    QTest::newRow("leading dots stay") << u"..hidden"_s << u"..hidden-0123abcd"_s;
    // Replacement leaves "__", which is not empty, so the word "project" is not used.
    QTest::newRow("slashes only") << u"//"_s << u"__-0123abcd"_s;
    // Windows reserves CON as a whole name; with the suffix it is an ordinary one.
    QTest::newRow("reserved device name gets the suffix") << u"CON"_s << u"CON-0123abcd"_s;
}

void ProjectFolderNameTest::namesBecomePortableFolderNames()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QCOMPARE(tarq::projectFolderName(name, projectId), folder);
}

QTEST_GUILESS_MAIN(ProjectFolderNameTest)
#include "test_projectfoldername.moc"
