#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace tarq {

// Whether the demo provider can serve the request: it scripts a calculator and a project
// build only, so the request must name one of them ("кальк", "calc", "build", "сбор", in any
// case).
bool demoServes(const QString &request);

// The build command a start hands the engine: {program, arguments} with program as given
// and arguments parsed from the text of a JSON array, or {} for a blank program, whose
// arguments are not read. Throws "Аргументы команды должны быть JSON-массивом строк." when
// the text holds no array; the elements are not checked.
QJsonObject buildCommand(const QString &program, const QString &arguments);

// What the engine is told of the conversation: of its last 8 rows, those that are the
// user's or the agents' words rather than progress or file notes, each {role, content} with
// the content cut to 2500 characters. The window is taken before the notes are left out.
QJsonArray conversationExcerpt(const QJsonArray &rows);

} // namespace tarq
