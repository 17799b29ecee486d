#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

namespace tarq {

// What one posted attempt has received so far. The reader keeps every byte of the body in
// raw and remembers where the next line starts and how far the search for a line feed got,
// so each byte is scanned once however the body is cut into reads.
struct StreamState
{
    QByteArray raw; // every byte of the reply body, in order (up to maxReplyBytes)
    qsizetype lineStart = 0; // start of the first line in raw not yet taken
    qsizetype scanned = 0; // raw before this offset holds no line feed after lineStart
    QString text; // answer text gathered from stream events
    QString finishReason; // the last finish reason taken from the stream
    QJsonObject usage; // {"prompt_tokens", "completion_tokens"} from the stream
    bool sawEvents = false; // a line beginning with "data:" arrived
    bool failed = false; // an event was not a JSON object, or reported a failure
    bool completed = false; // the stream announced its end
    bool oversized = false; // the body passed maxReplyBytes; the rest was dropped
};

// The most bytes of one reply body that are kept. No answer within the token caps of this
// system comes near it; a larger body is a misbehaving endpoint and must not exhaust memory.
inline constexpr qsizetype maxReplyBytes = 32 * 1024 * 1024;

// What one read changed that the reply's owner has to act on.
struct StreamStep
{
    bool textGrew = false; // answer text arrived: the watchdog starts again
    bool done = false; // "[DONE]" arrived: the reply may be closed
    bool overflowed = false; // this read passed maxReplyBytes: the reply must be aborted
};

// Appends one read of the reply body and handles every line it completes: server-sent
// events of Chat Completions and Responses streams; other lines are skipped. A partial last
// line waits for the next read.
StreamStep readStream(StreamState &state, QByteArrayView bytes);

} // namespace tarq
