#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tarq {

// Which models of a preset's model list the connection panels offer.

// The chat models in body, a model-list reply of the preset ({"data": [{"id": …}, …]}):
// the ids that suit the preset ("OpenAI": beginning with gpt-4..9 or o1..9; "Gemini":
// containing "gemini", once "models/" is taken off; "Tesk Plus": containing "qwen" in any
// case), less those for images, audio, realtime, embeddings or speech, each once, sorted.
// A body without such a list, or a preset of another name, gives none.
QStringList chatModels(const QString &preset, const QByteArray &body);

} // namespace tarq
