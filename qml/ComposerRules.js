.pragma library

// The composer's rules: its placeholder and hint, the note under it, when the send button is
// enabled, and whether the backend took a message it was given.

function isQuestion(phase) {
    return phase === "CLARIFICATION"
}

function placeholder(phase) {
    return isQuestion(phase) ? "Ваш ответ…" : "Напишите задачу или задайте вопрос"
}

function hint(phase, live) {
    if (isQuestion(phase))
        return "Выберите вариант выше или напишите свой ответ"
    if (live)
        return "Следующее поручение сохранится в очереди"
    return "Enter — отправить · Shift + Enter — новая строка"
}

function footer(live, chatBusy, streamNote, settings) {
    if ((live || chatBusy) && streamNote)
        return streamNote
    if (settings && settings.mock === true)
        return "Подключение модели — в настройках API"
    return (settings && settings.model ? settings.model : "") + " · до 8 агентов"
}

// Something to send: typed text, or attachments alone (sent with the empty text).
function hasContent(text, attachments) {
    return text.trim() !== "" || (!!attachments && attachments.length > 0)
}

function canSend(text, attachments, importing, chatBusy, apiTesting) {
    return hasContent(text, attachments) && !importing && !chatBusy && !apiTesting
}

// Whether the backend took a message, from what it shows right before and right after the
// call (its properties are read afresh at each read, so "after" is the call's own outcome):
// `message` and the number of rows of the conversation.
//
// Every route that takes a message either runs a guarded call, which empties `message` before
// it works and leaves it empty on success, or writes the message into the conversation. A
// refusal writes no row and leaves its reason in `message`. So an empty `message` after the
// call, or a conversation that grew, means taken; a text left in `message` that an earlier
// refusal put there does not make a taken message look refused, and a refusal that repeats the
// earlier text is still a refusal.
function sendTaken(before, after) {
    return after.message === "" || after.rows > before.rows
}

// The dropped or chosen files as the texts of their URLs, in their order.
function fileUrls(urls) {
    var texts = []
    var list = urls || []
    for (var i = 0; i < list.length; ++i)
        texts.push(String(list[i]))
    return texts
}
