/*
 * Turns the error Qt reports for a failed SQLite call into a StoreFailure: the result code selects
 * the cause, and the error's text, after the caller's prefix, becomes the message. A code without
 * a cause of its own ends as Other, so a failure is still reported with its text.
 */
#include "store/StoreFailure.h"

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// SQLite's primary result codes (the low byte of an extended one).
constexpr int sqliteBusy = 5;
constexpr int sqliteLocked = 6;
constexpr int sqliteReadOnly = 8;
constexpr int sqliteIoError = 10;
constexpr int sqliteCorrupt = 11;
constexpr int sqliteFull = 13;
constexpr int sqliteCannotOpen = 14;
constexpr int sqliteNotADatabase = 26;

StoreFailure::Cause causeOf(const QSqlError &error)
{
    bool isNumber = false;
    // The mask drops the extended part of a code: 778 is 0x30A, whose low byte 10 gives DiskError.
    // Text that is not a number, the empty one included, converts to 0, so only isNumber tells it
    // from a real code.
    const int code = error.nativeErrorCode().toInt(&isNumber) & 0xff;
    if (!isNumber)
        return StoreFailure::Cause::Other;
    switch (code) {
    case sqliteFull:
        return StoreFailure::Cause::DiskFull;
    case sqliteReadOnly:
        return StoreFailure::Cause::ReadOnly;
    case sqliteCorrupt:
    case sqliteNotADatabase:
        return StoreFailure::Cause::Damaged;
    case sqliteCannotOpen:
        return StoreFailure::Cause::CannotOpen;
    case sqliteIoError:
        return StoreFailure::Cause::DiskError;
    case sqliteBusy:
    case sqliteLocked:
        return StoreFailure::Cause::Busy;
    default:
        return StoreFailure::Cause::Other;
    }
}

} // namespace

StoreFailure::StoreFailure(Cause cause, const QString &message)
    : std::runtime_error(message.toStdString())
    , cause(cause)
{ }

StoreFailure StoreFailure::of(const QSqlError &error, const QString &prefix)
{
    return {causeOf(error), prefix + error.text()};
}

} // namespace tarq
