#include "store/CaselessMatcher.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tarq {

namespace {

constexpr char32_t replacement = 0xFFFD;
// Candidates are probed on characters up to this many bytes into a match.
constexpr qsizetype farthest = 32;

char32_t fold(char32_t c)
{
    // Latin, Greek and Cyrillic, which candidates mostly hold, from a table of their own.
    static const auto small = [] {
        std::array<char16_t, 0x800> folds {};
        for (char32_t each = 0; each < folds.size(); ++each)
            folds[each] = char16_t(QChar::toCaseFolded(each));
        return folds;
    }();
    return c < small.size() ? small[c] : QChar::toCaseFolded(c);
}

// One character from at, which moves past it; a byte that does not start a whole,
// shortest-form character reads as U+FFFD and is passed alone.
char32_t decode(const uchar *&at, const uchar *end)
{
    const uchar lead = *at++;
    if (lead < 0x80)
        return lead;
    qsizetype more = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        c = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        c = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        return replacement;
    }
    if (end - at < more)
        return replacement;
    for (qsizetype i = 0; i < more; ++i) {
        if ((at[i] & 0xC0) != 0x80)
            return replacement;
        c = c << 6 | (at[i] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || QChar::isSurrogate(c))
        return replacement;
    at += more;
    return c;
}

// The UTF-8 bytes of c; returns how many there are.
int encode(char32_t c, uchar *out)
{
    if (c < 0x80) {
        out[0] = uchar(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = uchar(0xC0 | c >> 6);
        out[1] = uchar(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = uchar(0xE0 | c >> 12);
        out[1] = uchar(0x80 | (c >> 6 & 0x3F));
        out[2] = uchar(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = uchar(0xF0 | c >> 18);
    out[1] = uchar(0x80 | (c >> 12 & 0x3F));
    out[2] = uchar(0x80 | (c >> 6 & 0x3F));
    out[3] = uchar(0x80 | (c & 0x3F));
    return 4;
}

// Every character whose case folding is `folded`: the other cases of a letter, and the few
// characters from elsewhere that fold onto it (the Kelvin sign onto "k", "ſ" onto "s").
QList<char32_t> foldingTo(char32_t folded)
{
    // (folding, character) for every character that folding changes, built on first use.
    static const QList<std::pair<char32_t, char32_t>> changed = [] {
        QList<std::pair<char32_t, char32_t>> pairs;
        for (char32_t c = 0; c <= QChar::LastValidCodePoint; ++c) {
            const char32_t f = QChar::toCaseFolded(c);
            if (f != c)
                pairs.append({f, c});
        }
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    }();

    QList<char32_t> result;
    if (QChar::toCaseFolded(folded) == folded)
        result.append(folded);
    const auto from = std::lower_bound(
        changed.cbegin(), changed.cend(), std::pair<char32_t, char32_t>(folded, 0));
    for (auto pair = from; pair != changed.cend() && pair->first == folded; ++pair)
        result.append(pair->second);
    return result;
}

#if defined(__GNUC__)
// Sixteen bytes side by side; GCC and Clang map these onto the processor's vector unit.
constexpr qsizetype lanes = 16;
using Bytes = uchar __attribute__((vector_size(lanes)));
using Mask = signed char __attribute__((vector_size(lanes)));
static_assert(sizeof(Bytes) == 16);

Bytes load(const uchar *at)
{
    Bytes bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

bool anyLane(Mask mask)
{
    std::uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}
#endif

} // namespace

CaselessMatcher::CaselessMatcher(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        char32_t c = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size()
            && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, text.at(++i).unicode());
        } else if (QChar::isSurrogate(unit)) {
            fallback.emplace(text, Qt::CaseInsensitive);
            return;
        }
        folded.append(QChar::toCaseFolded(c));
    }
    if (folded.isEmpty())
        return;

    // Every way each of the first characters of a match can be written.
    QList<QList<QByteArray>> spellings;
    for (qsizetype i = 0; i < std::min(folded.size(), farthest); ++i) {
        QList<QByteArray> ways;
        for (const char32_t c : foldingTo(folded.at(i))) {
            uchar bytes[4];
            const int length = encode(c, bytes);
            ways.append(QByteArray(reinterpret_cast<const char *>(bytes), length));
        }
        spellings.append(ways);
    }
    for (const QByteArray &way : std::as_const(spellings.first()))
        opens[uchar(way.front())] = true;

    // Where every spelling of the leading characters has one length, each of them lies at one
    // distance from the start of a match: ends[i] is the distance just past character i.
    QList<qsizetype> ends;
    for (const QList<QByteArray> &ways : std::as_const(spellings)) {
        const qsizetype length = ways.first().size();
        const qsizetype from = ends.isEmpty() ? 0 : ends.last();
        const bool even = std::all_of(ways.cbegin(), ways.cend(),
            [&](const QByteArray &way) { return way.size() == length; });
        if (!even || from + length > farthest)
            break;
        ends.append(from + length);
    }
    // A character is probed on its last byte, the one that tells it from its neighbours in
    // UTF-8. The first two characters and one further on pass together far more rarely than
    // the first alone, which every frequent opening of a word passes.
    QList<Probe> chosen;
    const auto addProbe = [&](qsizetype offset, const QList<QByteArray> &ways, bool last) {
        // The bits in which the spellings differ are ignored: for the two cases of a Latin or
        // Cyrillic letter that is one bit, and the test is exact.
        const auto byteOf
            = [&](const QByteArray &way) { return uchar(last ? way.back() : way.front()); };
        const uchar first = byteOf(ways.first());
        uchar ignored = 0;
        for (const QByteArray &way : ways)
            ignored |= byteOf(way) ^ first;
        Probe probe;
        probe.offset = offset;
        probe.ignored.fill(ignored);
        probe.wanted.fill(first | ignored);
        for (const Probe &other : std::as_const(chosen)) {
            if (other.offset == offset)
                return;
        }
        chosen.append(probe);
        farthestProbe = std::max(farthestProbe, offset);
    };
    if (ends.isEmpty()) {
        addProbe(0, spellings.first(), false);
    } else {
        for (const qsizetype i : {qsizetype(0), qsizetype(1), ends.size() - 1}) {
            if (i < ends.size())
                addProbe(ends.at(i) - 1, spellings.at(i), true);
        }
    }
    for (size_t j = 0; j < probes.size(); ++j)
        probes[j] = chosen.at(qsizetype(j) < chosen.size() ? qsizetype(j) : 0);
}

bool CaselessMatcher::isIn(QByteArrayView utf8) const
{
    if (fallback)
        return fallback->indexIn(QString::fromUtf8(utf8)) >= 0;
    if (folded.isEmpty())
        return true;

    const auto *at = reinterpret_cast<const uchar *>(utf8.data());
    const uchar *const end = at + utf8.size();
#if defined(__GNUC__)
    // Most of a miss is spent here: sixteen positions at a time, each probed a few bytes on.
    const auto passes = [&](const Probe &probe) {
        return (load(at + probe.offset) | load(probe.ignored.data())) == load(probe.wanted.data());
    };
    const qsizetype reach = lanes + farthestProbe;
    while (end - at >= reach) {
        Mask candidates = passes(probes[0]);
        for (size_t j = 1; j < probes.size(); ++j)
            candidates &= passes(probes[j]);
        if (anyLane(candidates)) {
            for (qsizetype lane = 0; lane < lanes; ++lane) {
                if (candidates[lane] && matchesAt(at + lane, end))
                    return true;
            }
        }
        at += lanes;
    }
#endif
    for (; at < end; ++at) {
        if (opens[*at] && matchesAt(at, end))
            return true;
    }
    return false;
}

bool CaselessMatcher::matchesAt(const uchar *at, const uchar *end) const
{
    for (const char32_t wanted : folded) {
        if (at == end || fold(decode(at, end)) != wanted)
            return false;
    }
    return true;
}

} // namespace tarq
