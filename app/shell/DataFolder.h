#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarq {

// The data folder of a run that has a database: the run's temporary folder for the interface
// self-test and the skill probe, else the platform's local application data folder; a
// `--data-dir` value replaces either, also when it is empty. The folder is made with its
// missing parents (a relative path counts from the working folder). Nothing is returned when
// the choice is empty or the folder cannot be made; problem then receives why, in the user's
// words, and the run ends with 1.
std::optional<QString> settleDataFolder(
    const QStringList &arguments, const QString &temporaryFolder, QString *problem = nullptr);

} // namespace tarq
