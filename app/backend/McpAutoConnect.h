#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarq {

// Which MCP servers a request starts by itself, right before its run. A request is free text,
// so a server is started only when the request clearly asks for it: by a keyword or by its
// name standing as a word of its own, never because its name hides inside another word.

// At most this many servers are started for one request.
constexpr qsizetype autoConnectLimit = 8;

// Whether text holds word as a whole word, in any case: no occurrence counts whose neighbour
// is a letter, a digit or "_". A word of fewer than two characters, once trimmed, is never
// found.
bool containsWord(const QString &text, const QString &word);

// Whether the request asks for every server: "mcp", "mps" or "мпс" as a word.
bool requestAsksForAllServers(const QString &request);

// Whether the request names the server: its whole name as a word (or a phrase of words), or
// "блендер" anywhere in the request (Russian inflects it) for a server whose name contains
// "blender", in any case.
bool requestNamesServer(const QString &request, const QString &name);

// The ids of the servers (McpServerSummary rows, in their order) that the request starts:
// those it asks for that are neither connected nor connecting and were not found in a
// project's own files (fromProject tells by id); at most autoConnectLimit.
QStringList autoConnectServers(const QString &request, const QJsonArray &servers,
    const std::function<bool(const QString &id)> &fromProject);

} // namespace tarq
