/*
 * Turns a streamed model reply, cut into reads at arbitrary points, into answer text, finish
 * reason, token usage and end or failure flags. Each read is trimmed to the size limit and
 * appended to the raw body, then each completed line is taken from there and its JSON event
 * handled by its "type". The caller must pass the same StreamState for each read of one reply,
 * while the returned StreamStep describes a single read.
 */
#include "providers/StreamReader.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

void readResponsesUsage(StreamState &state, const QJsonObject &event)
{
    const QJsonObject usage = event.value(u"response").toObject().value(u"usage").toObject();
    // Renamed to the Chat Completions keys, so readers of usage see one shape for both APIs.
    state.usage = QJsonObject {
        {u"prompt_tokens"_s, usage.value(u"input_tokens")},
        {u"completion_tokens"_s, usage.value(u"output_tokens")},
    };
}

// Chat Completions chunks have no "type"; other Responses events land here too and carry
// none of these keys.
void readChatChunk(StreamState &state, const QJsonObject &event, StreamStep &step)
{
    // Read before the check on choices, because the chunk that carries the usage can have an empty
    // choices array. A null usage leaves the earlier one in place.
    if (event.value(u"usage").isObject())
        state.usage = event.value(u"usage").toObject();
    const QJsonArray choices = event.value(u"choices").toArray();
    if (choices.isEmpty())
        return;
    const QJsonObject choice = choices.first().toObject();
    const QString content = choice.value(u"delta").toObject().value(u"content").toString();
    if (!content.isEmpty()) {
        state.text += content;
        step.textGrew = true;
    }
    const QJsonValue reason = choice.value(u"finish_reason");
    if (reason.isString())
        state.finishReason = reason.toString();
}

void readEvent(StreamState &state, const QJsonObject &event, StreamStep &step)
{
    const QString type = event.value(u"type").toString();
    if (type == u"response.output_text.delta") {
        state.text += event.value(u"delta").toString();
        step.textGrew = true;
    } else if (type == u"response.completed" || type == u"response.incomplete") {
        readResponsesUsage(state, event);
        state.finishReason = type == u"response.completed" ? u"stop"_s : u"length"_s;
        state.completed = true;
    } else if (type == u"response.failed" || type == u"error") {
        state.failed = true;
    } else {
        readChatChunk(state, event, step);
    }
}

void readLine(StreamState &state, QByteArrayView line, StreamStep &step)
{
    if (!line.startsWith("data:"))
        return;
    state.sawEvents = true;
    // 5 is the length of "data:"; trimming accepts the payload with or without a space after the
    // colon.
    const QByteArrayView payload = line.sliced(5).trimmed();
    if (payload == "[DONE]") {
        state.completed = true;
        step.done = true;
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray());
    if (!document.isObject()) {
        state.failed = true;
        return;
    }
    readEvent(state, document.object(), step);
}

// Keeps what fits under the size limit and reports the read that crosses it.
QByteArrayView admitted(StreamState &state, QByteArrayView bytes, StreamStep &step)
{
    if (state.oversized)
        return {};
    // Never negative, since raw grows only by what is admitted here. With 10 bytes of room, a read
    // of 25 keeps 10 and sets both flags; later reads add nothing.
    const qsizetype room = maxReplyBytes - state.raw.size();
    if (bytes.size() <= room)
        return bytes;
    state.oversized = true;
    step.overflowed = true;
    return bytes.first(room);
}

} // namespace

StreamStep readStream(StreamState &state, QByteArrayView bytes)
{
    StreamStep step;
    state.raw.append(admitted(state, bytes, step));
    // Taken after the append, which may move the buffer.
    const QByteArrayView raw(state.raw);
    qsizetype end;
    while ((end = raw.indexOf('\n', state.scanned)) >= 0) {
        readLine(state, raw.sliced(state.lineStart, end - state.lineStart).trimmed(), step);
        state.lineStart = end + 1;
        state.scanned = end + 1;
    }
    // A partial line of 7 bytes leaves lineStart at 0 and scanned at 7, so the next search skips
    // those bytes but the line is still cut from its start.
    state.scanned = raw.size();
    return step;
}

} // namespace tarq
