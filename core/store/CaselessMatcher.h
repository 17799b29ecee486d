#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringMatcher>

#include <array>
#include <optional>

namespace tarq {

// Finds a text in UTF-8 bytes, ignoring case exactly as QString's case-insensitive search
// does: two characters are equal when their simple case foldings are (so "К" finds "к",
// "Σ" finds "ς" and "k" finds the Kelvin sign). The bytes are searched as they are, without
// converting them to UTF-16 first, so a miss costs little more than reading them once.
//
// A text holding a lone surrogate, which UTF-8 cannot express, is searched the slow way,
// through QStringMatcher over the decoded bytes.
class CaselessMatcher
{
public:
    explicit CaselessMatcher(const QString &text);

    // True when the bytes contain the text. Bytes that are not valid UTF-8 read as U+FFFD,
    // one for each byte that does not start a whole character.
    bool isIn(QByteArrayView utf8) const;

private:
    using ByteSet = std::array<bool, 256>;
    // One byte sixteen times over, as the vector comparison takes it.
    using Repeated = std::array<uchar, 16>;
    // Byte `offset` of every match, with the bits of `ignored` set, is `wanted`.
    struct Probe
    {
        qsizetype offset = 0;
        Repeated ignored {};
        Repeated wanted {};
    };

    bool matchesAt(const uchar *at, const uchar *end) const;

    QList<char32_t> folded; // the text's characters, case-folded
    // Positions that pass every probe are candidates, then compared in full. The list is
    // filled up with repeats of the first probe.
    std::array<Probe, 3> probes {};
    qsizetype farthestProbe = 0;
    ByteSet opens {}; // the first byte of every match
    std::optional<QStringMatcher> fallback;
};

} // namespace tarq
