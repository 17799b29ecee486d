#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <algorithm>
#include <functional>

namespace tarq {

// One list as a view last showed it, converted row by row. Each call converts only the rows
// that equal no row converted at the previous call: a conversion depends on its row and the
// context alone, so an equal row gives the same shown row, and the result is always the one
// a conversion of every row would give, whatever changed in between. Turning thousands of
// records into variants at every read is what this spares. (Equal is equal as JSON, where 1
// and 1.0 are the same number; the window shows them alike.)
//
// Rows are matched in order, allowing for a few rows that left the list or moved to its end,
// which is what a write does to a stored list. Matching still reads every row, and Qt
// compares two JSON objects member by member even where they share their data; a list that
// comes with the store's mark (Store::listMark) spares that too: while its mark stays the
// same, rows were only added to its end, so only those are read.
template<typename Shown>
class ShownRows
{
public:
    using Convert = std::function<Shown(const QJsonObject &)>;

    // Converts the rows of source from first on; true when the result may differ from the
    // previous call's, false when the rows, first and context are unchanged. mark is the
    // store's mark of source, 0 for a list without one. A conversion that throws leaves
    // nothing remembered, so the next call converts every row.
    bool update(const QJsonArray &source, qsizetype first, const QJsonValue &context,
        const Convert &convert, qint64 mark = 0)
    {
        first = std::clamp<qsizetype>(first, 0, source.size());
        const bool sameContext = filled && context == shownContext;
        appended = -1;
        if (sameContext && mark != 0 && mark == shownMark && source.size() >= shownSize
            && first >= shownFirst)
            return extend(source, first, convert);
        if (sameContext && mark == 0 && first == shownFirst && sameSource(source)) {
            appended = 0;
            return false;
        }
        try {
            QList<QJsonObject> nextRows;
            QList<Shown> next;
            nextRows.reserve(source.size() - first);
            next.reserve(source.size() - first);
            // The next remembered row that may still match; none with a new context. A window
            // that moved on starts as far on in the remembered rows.
            qsizetype candidate = sameContext
                ? std::clamp<qsizetype>(first - shownFirst, 0, shownRows.size())
                : shownRows.size();
            bool unchanged
                = sameContext && first == shownFirst && source.size() - first == shownRows.size();
            int misses = 0;
            for (qsizetype index = first; index < source.size(); ++index) {
                QJsonObject row = source.at(index).toObject();
                const qsizetype match = misses < missesBeforeGivingUp ? find(row, candidate) : -1;
                if (match < 0) {
                    next.append(convert(row));
                    ++misses;
                    unchanged = false;
                } else {
                    // Each remembered row is matched at most once, so it may be moved.
                    next.append(std::move(shown[match]));
                    candidate = match + 1;
                    misses = 0;
                }
                nextRows.append(std::move(row));
            }
            // A marked list is never compared whole, so it is not kept: holding it would make
            // the store copy it at its next write.
            shownSource = mark == 0 ? source : QJsonArray();
            shownSize = source.size();
            shownMark = mark;
            shownRows = std::move(nextRows);
            shown = std::move(next);
            shownFirst = first;
            shownContext = context;
            filled = true;
            appended = unchanged ? 0 : -1;
            return !unchanged;
        } catch (...) {
            forget();
            throw;
        }
    }

    // How many rows the last call added at the end, when all it did was add them (and perhaps
    // let the first rows go as the window moved on); -1 when it did anything else.
    qsizetype added() const { return appended; }

    // In the order of the source rows.
    const QList<Shown> &rows() const { return shown; }

private:
    // Rows skipped over in one place before a match is given up: a removed row or two.
    static constexpr qsizetype lookAhead = 4;
    // Rows missed in a row after which the lists are taken as unrelated: new rows come at the
    // end, so a long run of them leaves nothing to find.
    static constexpr int missesBeforeGivingUp = 8;

    // Takes in a marked list that only grew at its end: the rows the window left go, the new
    // ones are converted; nothing else is read.
    bool extend(const QJsonArray &source, qsizetype first, const Convert &convert)
    {
        const qsizetype from = std::max(first, shownSize);
        const qsizetype left = std::min(first - shownFirst, shown.size());
        shownFirst = first;
        shownSize = source.size();
        if (from == source.size() && left == 0) {
            appended = 0;
            return false;
        }
        try {
            QList<QJsonObject> newRows;
            QList<Shown> converted;
            for (qsizetype index = from; index < source.size(); ++index) {
                QJsonObject row = source.at(index).toObject();
                converted.append(convert(row));
                newRows.append(std::move(row));
            }
            shownRows.remove(0, left);
            shown.remove(0, left);
            shownRows.append(std::move(newRows));
            shown.append(std::move(converted));
            appended = source.size() - from;
            return true;
        } catch (...) {
            forget();
            throw;
        }
    }

    // Some remembered rows may have been moved out already.
    void forget()
    {
        shownSource = QJsonArray();
        shownSize = 0;
        shownMark = 0;
        shownRows.clear();
        shown.clear();
        filled = false;
        appended = -1;
    }

    // Qt compares two arrays row by row in depth even where they share their rows, so the
    // whole list is compared only when its length and last row already agree: a write changes
    // one of them, and an unchanged list from the store shares its data, which compares at once.
    bool sameSource(const QJsonArray &source) const
    {
        if (source.size() != shownSource.size() || shownSize != shownSource.size())
            return false;
        if (!source.isEmpty() && source.last().toObject() != shownSource.last().toObject())
            return false;
        return source == shownSource;
    }

    qsizetype find(const QJsonObject &row, qsizetype from) const
    {
        const qsizetype end = std::min(shownRows.size(), from + lookAhead);
        for (qsizetype index = from; index < end; ++index) {
            if (shownRows.at(index) == row)
                return index;
        }
        return -1;
    }

    // The source of the previous call (unless it was marked), its size and mark, its rows
    // from first on, and what they gave.
    QJsonArray shownSource;
    qsizetype shownSize = 0;
    qint64 shownMark = 0;
    QList<QJsonObject> shownRows;
    QList<Shown> shown;
    qsizetype shownFirst = 0;
    QJsonValue shownContext;
    bool filled = false;
    qsizetype appended = -1;
};

} // namespace tarq
