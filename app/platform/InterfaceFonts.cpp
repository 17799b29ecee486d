/*
 * Makes text in two font families readable on systems without them, by loading a replacement font
 * where needed and registering it as the substitute.
 */
#include "InterfaceFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStandardPaths>
#include <QString>

namespace tarq {

namespace {

struct Substitute
{
    QString family;
    QString standIn;
    QString file;
};

} // namespace

void installInterfaceFonts()
{
    const Substitute substitutes[] = {
        {.family = QStringLiteral("Segoe UI"),
            .standIn = QStringLiteral("DejaVu Sans"),
            .file = QStringLiteral("fonts/truetype/dejavu/DejaVuSans.ttf")},
        {.family = QStringLiteral("Consolas"),
            .standIn = QStringLiteral("DejaVu Sans Mono"),
            .file = QStringLiteral("fonts/truetype/dejavu/DejaVuSansMono.ttf")},
    };
    const QStringList installed = QFontDatabase::families();
    for (const Substitute &s : substitutes) {
        if (!installed.contains(s.standIn)) {
            const QString path
                = QStandardPaths::locate(QStandardPaths::GenericDataLocation, s.file);
            if (!path.isEmpty())
                QFontDatabase::addApplicationFont(path);
        }
        // Qt turns to a substitute only when the family itself is missing, so this is harmless
        // where it is installed.
        QFont::insertSubstitution(s.family, s.standIn);
    }
}

} // namespace tarq
