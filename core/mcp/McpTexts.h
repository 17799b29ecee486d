/*
 * Holds, as inline constants, the status words and Russian texts the MCP client shows, so that
 * each exists once in the program however many sources include it. Some are whole sentences and
 * others are fragments whose leading or trailing spaces and punctuation matter when they are
 * joined.
 */
#pragma once

#include <QString>

// The MCP client's statuses and user texts, all in one place. The user interface compares
// the statuses literally; the last character of "Подключение…" is the one-character ellipsis.
namespace tarq::mcp {

inline const QString statusAvailable = QStringLiteral("Доступен");
inline const QString statusConnecting = QStringLiteral("Подключение…");
inline const QString statusConnected = QStringLiteral("Подключён");
inline const QString statusDisconnected = QStringLiteral("Отключён");
inline const QString statusError = QStringLiteral("Ошибка");

// Set when "${" is still present in the program or an argument after expansion; startProcess then
// stops before it touches a running process.
inline const QString unexpandedVariables
    = QStringLiteral("Заполните переменные MCP в исходной конфигурации");
// A prefix: onProcessError appends the process's own error text directly, hence the closing space.
inline const QString cannotStart = QStringLiteral("Не удалось запустить MCP-сервер: ");
// Stored as the error before the process is killed; onProcessLost changes the status but leaves
// this text in place.
inline const QString answerTooLarge = QStringLiteral("Слишком большой ответ MCP");
inline const QString serverGone = QStringLiteral("MCP-сервер отключился");
inline const QString closedByUser = QStringLiteral("Подключение закрыто пользователем");
inline const QString timedOut = QStringLiteral("MCP не ответил вовремя");
inline const QString errorWithoutMessage = QStringLiteral("Ошибка MCP");
inline const QString invalidToolList = QStringLiteral("Некорректный список инструментов");
inline const QString endpointRefused = QStringLiteral("MCP требует HTTPS или локальный HTTP");
inline const QString noHttpAnswer = QStringLiteral("MCP не вернул ответ: HTTP ");
inline const QString notConnected = QStringLiteral("MCP-сервер не подключён");
inline const QString toolNotFound = QStringLiteral("Инструмент MCP не найден");
inline const QString toolCount = QStringLiteral(" · инструментов: ");
inline const QString nothingFound = QStringLiteral("Серверы MCP не найдены.");
inline const QString searchedUserFiles = QStringLiteral(" Искал в настройках других программ: ");
inline const QString searchedProjectFiles = QStringLiteral("; в папке проекта: ");
inline const QString searchedLauncher = QStringLiteral("; запуск Roblox Studio: ");
inline const QString cancelReason = QStringLiteral("User stopped task");

} // namespace tarq::mcp
