/*
 * Turns what stopped a start into Russian text for the user. startFailureText sorts the exception
 * by its type and leaves database failures to storeText. Where the failure alone does not explain
 * itself, folderWriteProblem examines the folder and troubleText words the finding. An empty
 * answer from troubleText means that the folder explains nothing, and its callers then fall back
 * to a more general reason.
 */
#include "StartFailure.h"

#include "backend/DataFolderLock.h"
#include "platform/FolderWriteCheck.h"
#include "store/StoreFailure.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// The tail of a sentence: it follows "или", so it starts in lower case and leaves the full stop to
// the caller.
const QString otherFolder = u"запустите TARQ с другой папкой: --data-dir <папка>"_s;

// Made absolute so that a relative --data-dir is shown as the place it stands for, seen from the
// current folder.
QString shown(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// The nearest folder on path's way up that exists, or what stands there in its place.
QString nearestExisting(const QString &path)
{
    QString at = QFileInfo(path).absoluteFilePath();
    // The root test ends the climb where absolutePath() would give the same path again, as with a
    // missing drive. With only /a present, /a/b/c goes to /a/b and then to /a.
    while (!QFileInfo::exists(at) && !QDir(at).isRoot())
        at = QFileInfo(at).absolutePath();
    return at;
}

// Why nothing can be written in folder, or nothing when that is not the trouble.
QString troubleText(FolderProblem problem, const QString &folder)
{
    // The answers are fragments without a capital or a full stop, since they are set after a colon
    // in the callers' sentences.
    switch (problem) {
    case FolderProblem::DiskFull:
        return u"на диске нет места"_s;
    case FolderProblem::ReadOnlyDisk:
        return u"папка «%1» на диске, доступном только для чтения"_s.arg(shown(folder));
    case FolderProblem::NoPermission:
        return u"нет права на запись в папку «%1»"_s.arg(shown(folder));
    case FolderProblem::NotAFolder:
        return u"«%1» — не папка"_s.arg(shown(folder));
    case FolderProblem::None:
    case FolderProblem::Other:
        break;
    }
    return {};
}

// The argument follows "для", so it has to be in the genitive: "базы данных «…»", "папки данных
// «…»".
QString fullDiskText(const QString &what)
{
    return u"На диске нет места для %1. Освободите место и запустите TARQ снова."_s.arg(what);
}

// Goes over the cause twice. Damaged, Busy and DiskFull have a remedy of their own and return at
// once; the others first let the state of the folder explain them, and get the text of their cause
// only when it does not.
QString storeText(const StoreFailure &failure, const QString &dataFolder)
{
    const QString database = shown(dataFolder + u"/tarq.sqlite"_s);
    // Joined on after the arg() calls, so a "%1" within the failure's own words is never taken for
    // a placeholder.
    const QString details = u" Подробности: "_s + QString::fromUtf8(failure.what());
    switch (failure.cause) {
    case StoreFailure::Cause::Damaged:
        return u"Файл «%1» повреждён или не является базой данных TARQ. Перенесите его из папки "
               u"данных (TARQ создаст новую базу) или восстановите из резервной копии."_s
                   .arg(database)
            + details;
    case StoreFailure::Cause::Busy:
        return u"База данных «%1» занята другой программой. Закройте её и запустите TARQ снова."_s
                   .arg(database)
            + details;
    case StoreFailure::Cause::DiskFull:
        return fullDiskText(u"базы данных «%1»"_s.arg(database)) + details;
    case StoreFailure::Cause::ReadOnly:
    case StoreFailure::Cause::CannotOpen:
    case StoreFailure::Cause::DiskError:
    case StoreFailure::Cause::Other:
        break;
    }
    // A file SQLite cannot open or write often has its reason in the folder around it.
    const FolderProblem problem = folderWriteProblem(dataFolder);
    // Taken out before troubleText because the remedy differs: here space must be freed, while the
    // text below advises allowing writes or choosing another folder.
    if (problem == FolderProblem::DiskFull)
        return fullDiskText(u"базы данных «%1»"_s.arg(database)) + details;
    const QString trouble = troubleText(problem, dataFolder);
    if (!trouble.isEmpty()) {
        // One arg() call with three values fills them in a single pass, so a "%2" in a folder's
        // name stays as it is; chained calls would replace it.
        return u"Базу данных «%1» нельзя изменить: %2. Разрешите запись или %3."_s.arg(
                   database, trouble, otherFolder)
            + details;
    }
    // The folder gave no reason, so from here the words are about the database file or the disk.
    switch (failure.cause) {
    case StoreFailure::Cause::ReadOnly:
        return u"База данных «%1» доступна только для чтения. Разрешите запись в этот файл или "
               u"%2."_s.arg(database, otherFolder)
            + details;
    case StoreFailure::Cause::CannotOpen:
        return u"Базу данных «%1» не удалось открыть: это не файл, или его нельзя прочесть. "
               u"Проверьте файл и права на него или %2."_s.arg(database, otherFolder)
            + details;
    case StoreFailure::Cause::DiskError:
        return u"Ошибка чтения или записи базы данных «%1». Проверьте диск и запустите TARQ "
               u"снова."_s.arg(database)
            + details;
    default:
        return u"Не удалось открыть базу данных «%1»."_s.arg(database) + details;
    }
}

} // namespace

QString noDataFolderText()
{
    return u"Папка данных не указана: после --data-dir нужен путь к папке."_s;
}

QString uncreatableDataFolderText(const QString &folder)
{
    const QString existing = nearestExisting(folder);
    QString why;
    // Checked first so that the text names the obstacle itself: for /a/b/c where /a/b is a file,
    // the climb stops at /a/b and that file is reported.
    if (QFileInfo::exists(existing) && !QFileInfo(existing).isDir())
        why = u"«%1» — файл, а не папка"_s.arg(shown(existing));
    else
        why = troubleText(folderWriteProblem(existing), existing);
    if (why.isEmpty())
        why = u"система отказала в создании"_s;
    return u"Не удалось создать папку данных «%1»: %2. Укажите другую папку: --data-dir <папка>."_s
        .arg(shown(folder), why);
}

// Only a StoreFailure needs dataFolder; the two folder failures carry the folder they are about.
QString startFailureText(const std::exception &failure, const QString &dataFolder)
{
    if (const auto *held = dynamic_cast<const DataFolderInUse *>(&failure)) {
        // Without a positive process number the whole parenthesis goes, its leading space
        // included, so the sentence still closes properly.
        const QString holder = held->holder > 0
            ? u" (процесс %1)"_s.arg(held->holder)
            : QString();
        return u"Папка данных «%1» уже используется другим запуском TARQ%2. Закройте его или %3."_s
            .arg(shown(held->folder), holder, otherFolder);
    }
    if (const auto *unusable = dynamic_cast<const DataFolderUnusable *>(&failure)) {
        const FolderProblem problem = folderWriteProblem(unusable->folder);
        const QString folder = shown(unusable->folder);
        if (problem == FolderProblem::DiskFull)
            return fullDiskText(u"папки данных «%1»"_s.arg(folder));
        QString why = troubleText(problem, unusable->folder);
        if (why.isEmpty())
            why = u"в папке «%1» не удаётся создать файл tarq.lock"_s.arg(folder);
        return u"Папкой данных нельзя пользоваться: %1. Разрешите запись в неё или %2."_s.arg(
            why, otherFolder);
    }
    if (const auto *refused = dynamic_cast<const StoreFailure *>(&failure))
        return storeText(*refused, dataFolder);
    return QString::fromUtf8(failure.what());
}

} // namespace tarq
