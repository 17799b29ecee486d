#include "workspace/ProjectNames.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Windows silently drops a trailing dot or blank, so "a." would name the file "a" there.
bool unsafeComponent(const QString &name)
{
    return name.isEmpty() || name == u"."_s || name == u".."_s || name.endsWith(u'.')
        || name.endsWith(u' ');
}

bool forbiddenCharacter(QChar character)
{
    return character.unicode() <= 0x1f || u"<>\"|?*"_s.contains(character);
}

// The length of the stem when it names a device: CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name
// devices on Windows, alone or before any extension; names that merely begin like one
// (console.log, com10) are ordinary. 0 for any other name.
qsizetype deviceStem(const QString &name)
{
    const QString stem = name.section(u'.', 0, 0).toUpper();
    const bool plain = stem == u"CON"_s || stem == u"PRN"_s || stem == u"AUX"_s || stem == u"NUL"_s;
    const bool numbered = stem.size() == 4
        && (stem.startsWith(u"COM"_s) || stem.startsWith(u"LPT"_s)) && stem.at(3) >= u'1'
        && stem.at(3) <= u'9';
    return plain || numbered ? stem.size() : 0;
}

// A surrogate without its pair reaches the disk as some other name, which it may then share
// with a different one.
bool pairedAt(const QString &name, qsizetype i)
{
    const QChar character = name.at(i);
    if (character.isHighSurrogate())
        return i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
    if (character.isLowSurrogate())
        return i > 0 && name.at(i - 1).isHighSurrogate();
    return true;
}

} // namespace

void checkProjectName(const QString &name)
{
    require(!unsafeComponent(name), u"Unsafe path component"_s);
    require(QStringView(name).isValidUtf16(), u"Invalid filename"_s);
    for (const QChar character : name)
        require(!forbiddenCharacter(character), u"Invalid filename"_s);
    require(deviceStem(name) == 0, u"Reserved device filename"_s);
    require(name.compare(u".git"_s, Qt::CaseInsensitive) != 0, u"Git metadata is protected"_s);
}

QString projectFileName(const QString &name)
{
    QString kept = name;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const QChar character = name.at(i);
        if (forbiddenCharacter(character) || character == u':' || character == u'\\'
            || character == u'/' || !pairedAt(name, i))
            kept[i] = u'_';
    }
    if (const qsizetype stem = deviceStem(kept))
        kept.insert(stem, u'_');
    return kept;
}

} // namespace tarq
