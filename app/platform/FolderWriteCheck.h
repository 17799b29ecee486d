#pragma once

#include <QString>

namespace tarq {

// Why a program could not keep its files in a folder.
enum class FolderProblem {
    None,
    NotAFolder, // a file, or nothing, stands where the folder should be
    NoPermission,
    ReadOnlyDisk,
    DiskFull,
    Other,
};

// Tries what a program needs of a folder it keeps data in: making a small file there, writing
// it and saving it to the disk; the file is removed again. Less than a mebibyte left on the
// disk counts as full. Meant for explaining a failure after the fact, never for deciding
// beforehand.
FolderProblem folderWriteProblem(const QString &folder);

} // namespace tarq
