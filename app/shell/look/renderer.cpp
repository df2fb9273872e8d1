#include "shell/look/renderer.h"

#include "platform/logging.h"
#include "shell/look/fitting.h"
#include "shell/look/theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cmath>
#include <memory>

namespace mivo {

void useSoftwareRendering()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

QImage renderToImage(QQmlComponent& component, bool dark, const QVariantMap& properties)
{
    if (!component.isReady()) {
        qCWarning(mivoAppLog) << "cannot render" << component.url() << component.errorString();
        return {};
    }
    Theme& theme = Theme::instance();
    const Theme::Saved saved = theme.save();
    theme.setDark(dark);

    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    auto* item = qobject_cast<QQuickItem*>(object.get());
    QImage image;
    if (item) {
        QQuickWindow window;
        window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        window.setColor(Theme::windowBackgroundColor(dark));
        item->setParentItem(window.contentItem());
        layOutNow(*item);
        window.setPosition(-10000, -10000);
        window.resize(fittingSize(*item));
        window.show();
        // Layouts settle when the window polishes them, which may change the fitting size (a
        // text that wraps grows downward); render until the size holds.
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::processEvents();
            image = window.grabWindow();
            const QSize size = fittingSize(*item);
            if (size == window.size())
                break;
            window.resize(size);
        }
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
