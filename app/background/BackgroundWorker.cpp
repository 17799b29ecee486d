#include "background/BackgroundWorker.h"

#include "base/Core.h"

#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <cerrno>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr quint32 maxShapes = 200;
constexpr qsizetype maxValueText = 250;

// The code of one generation, compiled once and called for each of its frames.
class Scene
{
public:
    QJsonObject reply(const QJsonObject &request)
    {
        const QString code = request.value(u"code").toString();
        if (code != lastCode) {
            lastCode = code;
            // The line feed ends a last line that is a line comment before the closing brace.
            compiled = engine.evaluate(u"(function(t,w,h){"_s + code + u"\n})"_s, QString(), 1);
        }

        QJsonObject reply {
            {u"generation"_s,
                request.contains(u"generation") ? request.value(u"generation")
                                                : QJsonValue(QJsonValue::Null)},
        };
        // A call that throws gives the thrown value; no callable gives the syntax error, or
        // undefined before any code came.
        const QJsonValue t = request.value(u"t");
        const QJsonValue w = request.value(u"w");
        const QJsonValue h = request.value(u"h");
        const QJSValue result = compiled.isCallable()
            ? compiled.call({QJSValue(t.toDouble()), QJSValue(w.toInt()), QJSValue(h.toInt())})
            : compiled;

        if (result.isArray() && !result.isError()) {
            QJsonArray shapes;
            const quint32 count = qMin(result.property(u"length"_s).toUInt(), maxShapes);
            for (quint32 i = 0; i < count; ++i)
                shapes.append(QJsonObject::fromVariantMap(result.property(i).toVariant().toMap()));
            reply.insert(u"shapes"_s, shapes);
        } else {
            reply.insert(u"error"_s,
                u"JavaScript должен вернуть массив фигур. "_s
                    + leftWhole(result.toString(), maxValueText));
        }
        return reply;
    }

private:
    // No extensions: the code sees no console, timers, files or program. The engine lives as
    // long as the worker, so globals the code sets survive from frame to frame.
    QJSEngine engine;
    QString lastCode;
    QJSValue compiled;
};

// The whole reply in as few writes as the pipe takes, so that the renderer wakes once for it
// rather than once for every block of a buffered stream.
void writeOut(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written
            = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += written;
    }
}

} // namespace

int runBackgroundWorker()
{
    Scene scene;
    std::string line;
    while (std::getline(std::cin, line)) {
        const QJsonObject request
            = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const QByteArray reply
            = QJsonDocument(scene.reply(request)).toJson(QJsonDocument::Compact) + '\n';
        writeOut(reply);
    }
    return 0;
}

} // namespace tarq
