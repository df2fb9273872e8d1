#include "look/renderer.h"

#include "platform/logging.h"
#include "look/fitting.h"
#include "look/theme.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace mivo {

namespace {

// The "Loading" value of Image.status and Loader.status.
constexpr int loadingStatus = 2;

} // namespace

bool stillLoading(const QQuickItem& root)
{
    if ((root.inherits("QQuickImageBase") || root.inherits("QQuickLoader")) &&
        root.property("status").toInt() == loadingStatus)
        return true;
    const auto children = root.childItems();
    return std::any_of(children.begin(), children.end(), [](const QQuickItem* child) { return stillLoading(*child); });
}

bool waitForLoads(const QQuickItem& root, const QDeadlineTimer& deadline)
{
    if (!stillLoading(root))
        return true;
    // A finished load arrives as an event from the loading thread; the timer wakes the wait at the
    // deadline when nothing comes.
    // (A timer may fire a little early; it is set again for what is left.)
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (stillLoading(root)) {
        if (deadline.hasExpired())
            return false;
        if (!wake.isActive())
            wake.start(int(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void useSoftwareRendering()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

QImage renderToImage(QQmlComponent& component, bool dark, const QVariantMap& properties)
{
    return renderToImage(component, dark, properties, {});
}

QImage renderToImage(QQmlComponent& component, bool dark, const QVariantMap& properties,
                     const std::function<void(QQuickItem& view, const QSize& window)>& inspect)
{
    if (!component.isReady()) {
        qCWarning(mivoAppLog) << "cannot render" << component.url() << component.errorString();
        return {};
    }
    // The appearance of the component's engine: an engine with its own leaves the application's
    // windows as they are.
    Theme& theme = Theme::of(component.engine());
    const Theme::Saved saved = theme.save();
    theme.setDark(dark);

    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    auto* item = qobject_cast<QQuickItem*>(object.get());
    QImage image;
    if (item) {
        const QDeadlineTimer deadline(renderSettleLimit);
        QQuickWindow window;
        window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        window.setColor(Theme::windowBackgroundColor(dark));
        item->setParentItem(window.contentItem());
        // What loads may change the fitting size (a picture, a page), so it is waited for first.
        waitForLoads(*item, deadline);
        layOutNow(*item);
        window.setPosition(-10000, -10000);
        window.resize(fittingSize(*item));
        window.show();
        // Layouts settle when the window polishes them, which may change the fitting size (a
        // text that wraps grows downward), and a drawn page may start loading more; render until
        // the size holds and nothing loads (or the wait is over).
        for (int pass = 0; pass < 8; ++pass) {
            QCoreApplication::processEvents();
            const bool loaded = waitForLoads(*item, deadline);
            image = window.grabWindow();
            const QSize size = fittingSize(*item);
            const bool settled = !loaded || deadline.hasExpired() || !stillLoading(*item);
            if (size == window.size() && settled)
                break;
            window.resize(size);
        }
        if (inspect)
            inspect(*item, window.size());
        // The view goes while its window still exists, so that the window releases the
        // view's scene graph nodes and textures with its own.
        object.reset();
        window.hide();
    } else if (object) {
        qCWarning(mivoAppLog) << "cannot render" << component.url() << ": its root is not an item";
    } else {
        qCWarning(mivoAppLog) << "cannot render" << component.url() << component.errorString();
    }
    object.reset();
    theme.restore(saved);
    return image;
}

QImage renderQmlToImage(QQmlEngine& engine, const QByteArray& qml, bool dark, const QVariantMap& properties)
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/mivo/rendered.qml")));
    return renderToImage(component, dark, properties);
}

bool writePng(const QImage& image, const QString& path)
{
    if (image.isNull())
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG");
}

} // namespace mivo
