/*
 * Picks the data folder from the arguments and makes sure it exists, reporting the reason when it
 * cannot.
 */
#include "DataFolder.h"

#include "CommandLine.h"
#include "StartFailure.h"

#include <QDir>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace tarq {

std::optional<QString> settleDataFolder(
    const QStringList &arguments, const QString &temporaryFolder, QString *problem)
{
    QString folder
        = hasOption(arguments, u"--self-test-ui"_s) || hasOption(arguments, u"--probe-skill"_s)
        ? temporaryFolder
        : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Tested by presence, not by value, so an empty value also replaces the default and is refused
    // below.
    if (hasOption(arguments, u"--data-dir"_s))
        folder = optionValue(arguments, u"--data-dir"_s);
    // mkpath also succeeds for a folder that already exists, so later runs pass.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        if (problem)
            *problem = folder.isEmpty() ? noDataFolderText() : uncreatableDataFolderText(folder);
        return std::nullopt;
    }
    return folder;
}

} // namespace tarq
