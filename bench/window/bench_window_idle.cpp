// CPU that the real window costs while it stands idle and active: `tarq --data-dir D` on a
// fresh data folder, with software rendering (QT_QUICK_BACKEND=software) at its own size of
// 1440 by 900, given the keyboard focus through the X server so that it is the active window
// and its animations run. After a warm-up of 3 s, the process's user and system time over
// 10 s is printed as a share of one core, for four windows: animations switched off (what
// an idle window costs without anything moving), the ambient mesh behind the empty chat and
// behind a conversation of 40 messages, and the mesh behind that conversation with the
// settings' example background. The target for an active idle window is under 5 % of a
// core. Run it on a display of its own:
//
//   ./scripts/own-display.sh build/rel/bench/window/bench_window_idle [--tarq program]
//       [--pictures folder] [seconds]
//
// The program is the tarq built beside the benchmark unless --tarq names another. With
// --pictures, the window of each run is saved into that folder as it stood at the end of the
// measurement (animations-off.png, mesh-empty.png, mesh-conversation.png,
// background-conversation.png), to look at beside the figures.

#include "ExampleBackground.h"
#include "base/Core.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int warmUpMs = 3000;
constexpr int windowLimitMs = 30000;

struct Window
{
    const char *name;
    const char *picture; // the file name of its picture
    QJsonObject preferences; // stored before the start; empty: none
    bool conversation = false; // a project whose chat holds 40 messages
};

// A project of its own folder whose free chat holds 40 messages of a working day.
void seedConversation(tarq::Store &store, const QString &root)
{
    const QString projectId = tarq::id();
    store.put(u"projects"_s, projectId, QString(),
        QJsonObject {{u"id"_s, projectId}, {u"name"_s, u"Калькулятор"_s}, {u"root"_s, root},
            {u"created_at"_s, tarq::now()}});
    for (int index = 0; index < 40; ++index) {
        const bool user = index % 2 == 0;
        const QString rowId = tarq::id();
        store.put(u"messages"_s, rowId, u"chat:"_s + projectId,
            QJsonObject {{u"id"_s, rowId}, {u"role"_s, user ? u"user"_s : u"assistant"_s},
                {u"content"_s,
                    user ? u"Что делает функция расчёта налога в шаге "_s + QString::number(index)
                         : u"Она берёт сумму заказа, вычитает скидку и умножает остаток на ставку "
                           u"региона; округление идёт до копейки в самом конце, чтобы ошибки "
                           u"не накапливались. Шаг "_s
                            + QString::number(index)},
                {u"kind"_s, u"message"_s}, {u"time"_s, tarq::now()}});
    }
}

// User and system time of a process in clock ticks, from the kernel's own count.
std::optional<qint64> cpuTicks(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold blanks, start past its ")".
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

class Display
{
public:
    Display()
        : connection(xcb_connect(nullptr, nullptr))
    { }
    ~Display() { xcb_disconnect(connection); }
    Q_DISABLE_COPY_MOVE(Display)

    bool usable() const { return !xcb_connection_has_error(connection); }

    // The viewable top-level window of that process, or 0 while there is none.
    xcb_window_t windowOf(qint64 pid) const
    {
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr),
            &std::free);
        if (!tree)
            return 0;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index) {
            const xcb_window_t window = children[index];
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(
                    connection, xcb_get_window_attributes(connection, window), nullptr),
                &std::free);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
                xcb_get_property_reply(connection,
                    xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                    nullptr),
                &std::free);
            if (property && xcb_get_property_value_length(property.get()) == 4
                && *static_cast<const quint32 *>(xcb_get_property_value(property.get()))
                    == quint32(pid))
                return window;
        }
        return 0;
    }

    // With no window manager, the window that holds the keyboard focus is the active one.
    void focus(xcb_window_t window) const
    {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(connection);
    }

    // What the window shows, as the X server holds it.
    QImage picture(xcb_window_t window) const
    {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
            &std::free);
        if (!geometry)
            return {};
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
            xcb_get_image_reply(connection,
                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                    geometry->height, ~0u),
                nullptr),
            &std::free);
        // A 24-bit TrueColor screen hands four bytes a pixel, in the order of QImage's RGB32.
        if (!image || image->depth != 24
            || xcb_get_image_data_length(image.get()) != geometry->width * geometry->height * 4)
            return {};
        return QImage(xcb_get_image_data(image.get()), geometry->width, geometry->height,
            QImage::Format_RGB32)
            .copy();
    }

    bool hasFocus(xcb_window_t window) const
    {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr),
            &std::free);
        return reply && reply->focus == window;
    }

private:
    xcb_atom_t atom(const char *name) const
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 1, quint16(qstrlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t *connection;
};

// The share of one core the window took over seconds; nullopt when it could not be measured.
std::optional<double> measure(const Display &display, const QString &program, const Window &scene,
    int seconds, const QString &pictures)
{
    QTemporaryDir data;
    QTemporaryDir project;
    {
        tarq::Store store(data.filePath(u"tarq.sqlite"_s));
        if (!scene.preferences.isEmpty())
            store.put(u"settings"_s, u"workspace-ui"_s, QString(), scene.preferences);
        if (scene.conversation)
            seedConversation(store, project.path());
    }
    QProcess tarq;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
    tarq.setProcessEnvironment(environment);
    tarq.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tarq.setStandardOutputFile(QProcess::nullDevice());
    tarq.start(program, {u"--data-dir"_s, data.path()});
    if (!tarq.waitForStarted()) {
        std::fprintf(stderr, "%s did not start\n", qPrintable(program));
        return std::nullopt;
    }
    const auto stop = qScopeGuard([&tarq] {
        tarq.terminate();
        if (!tarq.waitForFinished(5000))
            tarq.kill();
        tarq.waitForFinished();
    });

    QElapsedTimer waited;
    waited.start();
    xcb_window_t window = 0;
    while (!(window = display.windowOf(tarq.processId()))) {
        if (waited.elapsed() > windowLimitMs || tarq.state() != QProcess::Running) {
            std::fprintf(
                stderr, "no window of %s within %d ms\n", qPrintable(program), windowLimitMs);
            return std::nullopt;
        }
        QThread::msleep(50);
    }
    display.focus(window);
    QThread::msleep(warmUpMs);

    const std::optional<qint64> before = cpuTicks(tarq.processId());
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(seconds);
    const std::optional<qint64> after = cpuTicks(tarq.processId());
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    if (!before || !after || !display.hasFocus(window)) {
        std::fprintf(stderr, "the window of %s went away or lost its focus\n", qPrintable(program));
        return std::nullopt;
    }
    if (!pictures.isEmpty()) {
        const QString file = QDir(pictures).filePath(QString::fromLatin1(scene.picture));
        if (!display.picture(window).save(file))
            std::fprintf(stderr, "could not save %s\n", qPrintable(file));
    }
    return 100.0 * double(*after - *before) / double(sysconf(_SC_CLK_TCK)) / elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString program = QStringLiteral(TARQ_EXECUTABLE);
    QString pictures;
    while (arguments.size() > 1 && arguments.first().startsWith(u"--"_s)) {
        if (arguments.first() == u"--tarq"_s)
            program = arguments.at(1);
        else if (arguments.first() == u"--pictures"_s)
            pictures = arguments.at(1);
        arguments = arguments.mid(2);
    }
    const int seconds = arguments.isEmpty() ? 10 : arguments.first().toInt();

    const Display display;
    if (!display.usable()) {
        std::fprintf(stderr, "no X display (run it under scripts/own-display.sh)\n");
        return 1;
    }
    const Window windows[] = {
        {"animations off, a conversation", "animations-off.png", {{u"animations"_s, false}}, true},
        {"ambient mesh, empty chat", "mesh-empty.png", {}, false},
        {"ambient mesh, a conversation", "mesh-conversation.png", {}, true},
        {"ambient mesh and example background, a conversation", "background-conversation.png",
            {{u"background_js"_s, exampleBackground}}, true},
    };
    std::printf("idle active window, 1440x900, software rendering, CPU over %d s after %d ms "
                "(target: under 5 %% of a core)\n",
        seconds, warmUpMs);
    for (const Window &window : windows) {
        const std::optional<double> share = measure(display, program, window, seconds, pictures);
        if (!share)
            return 1;
        std::printf("%-52s %6.1f %% of a core\n", window.name, *share);
        std::fflush(stdout);
    }
    return 0;
}
