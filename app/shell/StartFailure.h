#pragma once

#include <QString>

#include <exception>

namespace tarq {

// The words a start that cannot go on leaves in the log for the user: what is wrong, with
// which folder or file, and what to do about it. Each is one line.

// --data-dir was given without a folder.
QString noDataFolderText();
// The data folder could not be made; the nearest folder that exists on its path is looked at
// to say why.
QString uncreatableDataFolderText(const QString &folder);
// A failure that ended the run with the data folder (the folder held by another backend, the
// database refused); any other failure keeps its own text.
QString startFailureText(const std::exception &failure, const QString &dataFolder);

} // namespace tarq
