#include "background/BackgroundSelfTest.h"

#include "background/BackgroundRenderer.h"

#include <QCoreApplication>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tarq {

int runBackgroundSelfTest()
{
    BackgroundRenderer renderer;
    int stage = 0;
    // Each next code is rendered on a later turn, outside the signal that led to it.
    const auto renderLater = [&renderer](const QString &code) {
        QTimer::singleShot(0, &renderer, [&renderer, code] { renderer.render(code, 0, 400, 300); });
    };
    // Any other changed(), such as the clearing of each new code, leaves the stage as it is.
    QObject::connect(&renderer, &BackgroundRenderer::changed, &renderer, [&] {
        if (stage == 0 && !renderer.frame().isEmpty()) {
            stage = 1;
            renderLater(u"while(true){}"_s);
        } else if (stage == 1 && !renderer.error().isEmpty()) {
            stage = 2;
            renderLater(u"return [{type:'rect',w:20,h:20}];"_s);
        } else if (stage == 2 && !renderer.frame().isEmpty()) {
            stage = 3;
            qInfo("Background render, runaway timeout and recovery passed");
            QCoreApplication::exit(0);
        }
    });
    renderLater(u"return [{type:'circle',x:20,y:20,r:10}];"_s);
    QTimer::singleShot(12000, &renderer, [] {
        qWarning("Background self-test timed out");
        QCoreApplication::exit(5);
    });
    return QCoreApplication::exec();
}

} // namespace tarq
