#pragma once

#include <QSqlError>
#include <QString>

#include <stdexcept>

namespace tarq {

// A failure of the database itself, as SQLite reported it. what() is SQLite's own text; the
// cause tells what a user can do about it, so that a start that cannot go on can say so in
// words of its own.
class StoreFailure : public std::runtime_error
{
public:
    enum class Cause {
        DiskFull,
        ReadOnly,
        Damaged, // not a database, or a malformed one
        CannotOpen,
        DiskError, // reading or writing the file failed
        Busy, // another connection holds the file
        Other,
    };

    StoreFailure(Cause cause, const QString &message);

    // The cause of SQLite's result code in error, and the text "prefix" followed by its own.
    static StoreFailure of(const QSqlError &error, const QString &prefix);

    const Cause cause;
};

} // namespace tarq
