#pragma once

#include <QJsonObject>
#include <QString>

// The running summary of a task that the project memory keeps, so that later tasks and the
// chat know what it was asked, how far it got and why it stopped.
namespace tarq {

// The summary of a TaskSnapshot, one line each: "Запрос: " and the request (its first 1500
// characters); "Этап: " and the phase code; per plan node, in plan order, its title (160
// characters at most), ": ", its status code, a blank and its input path (empty when it has
// none); "Причина остановки: " and the error (700 characters at most) when there is one;
// "Ожидается ответ: " and the question while a decision is open. At most 7000 characters in
// all. Cuts never split a surrogate pair. Missing keys read as empty; nothing throws.
QString workNote(const QJsonObject &snapshot);

} // namespace tarq
