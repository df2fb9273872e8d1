/*
 * Builds a fresh QML view for each show() and puts it in a single window that is reused between
 * calls. The view is created before the window is touched, so a failed load leaves the former view
 * in place. Sizes travel both ways: the window's width and height are copied to the root item, and
 * the root's implicit size comes back through followImplicitSize(), which compares it with
 * fitted_.
 */
#include "application/hostwindow.h"

#include "platform/logging.h"
#include "look/fitting.h"
#include "look/theme.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace mivo {

HostWindow::HostWindow(EngineRef engine) : engine_(std::move(engine)) {}

HostWindow::~HostWindow()
{
    // The view is a child of the window, so deleting it first, while the window still exists, also
    // takes it off the window's list of children.
    delete root_.data();
}

QQuickItem* HostWindow::show(const QString& title, const QUrl& view, const QVariantMap& properties)
{
    QQmlComponent component(&engine_.get(), view);
    // (Creating from a component in error crashes this Qt version.)
    QObject* object = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        qCWarning(mivoAppLog).noquote() << "host window: cannot make" << view.toString() << ":"
                                       << component.errorString();
        delete object;
        return nullptr;
    }

    const bool made = !window_;
    if (made) {
        window_ = std::make_unique<QQuickWindow>();
        window_->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        // The views draw on the window's background, which follows the appearance.
        window_->setColor(Theme::instance().windowBackgroundColor());
        QObject::connect(&Theme::instance(), &Theme::appearanceChanged, window_.get(),
                         [window = window_.get()] { window->setColor(Theme::instance().windowBackgroundColor()); });
        QObject::connect(window_.get(), &QQuickWindow::widthChanged, window_.get(), [this] {
            if (root_)
                root_->setWidth(window_->width());
        });
        QObject::connect(window_.get(), &QQuickWindow::heightChanged, window_.get(), [this] {
            if (root_)
                root_->setHeight(window_->height());
        });
    }
    window_->setTitle(title);

    retireView(root_.data());
    // The first parent owns the item's lifetime, the second makes it appear in the scene; one does
    // not imply the other.
    item->setParent(window_.get());
    item->setParentItem(window_->contentItem());
    root_ = item;

    layOutNow(*item);
    const QSize fitting = fittingSize(*item).expandedTo(QSize(1, 1));
    window_->setMinimumSize(fitting);
    if (made) {
        window_->resize(fitting);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect visible = screen->availableGeometry();
            window_->setPosition(visible.center() - QPoint(fitting.width() / 2, fitting.height() / 2));
        }
    } else {
        // A reused window only grows: at 800x500 with a view needing 600x700 it becomes 800x700.
        window_->resize(window_->size().expandedTo(fitting));
    }
    // Set directly, because a window whose size did not change sends no signal to size the new
    // view.
    item->setSize(window_->size());
    fitted_ = fitting;
    QObject::connect(item, &QQuickItem::implicitWidthChanged, item, [this, item] { followImplicitSize(*item); });
    QObject::connect(item, &QQuickItem::implicitHeightChanged, item, [this, item] { followImplicitSize(*item); });

    window_->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        window_->raise();
    window_->requestActivate();
    return item;
}

void HostWindow::followImplicitSize(QQuickItem& view)
{
    if (root_ != &view || !window_)
        return;
    // A view without an implicit width or height keeps the one it was shown with.
    QSize wanted = fitted_;
    if (view.implicitWidth() > 0)
        wanted.setWidth(std::max(1, int(std::ceil(view.implicitWidth()))));
    if (view.implicitHeight() > 0)
        wanted.setHeight(std::max(1, int(std::ceil(view.implicitHeight()))));
    if (wanted == fitted_)
        return;
    // Each side is judged alone: fitted at 400x300 and widened to 500x300, a view now wanting
    // 400x360 gives 500x360.
    QSize size = window_->size();
    if (size.width() == fitted_.width())
        size.setWidth(wanted.width());
    if (size.height() == fitted_.height())
        size.setHeight(wanted.height());
    // Stored before the resize, which can rewrap the view and bring a nested call here; that call
    // must compare with the new size.
    fitted_ = wanted;
    window_->setMinimumSize(wanted);
    window_->resize(size.expandedTo(wanted));
}

void HostWindow::close()
{
    if (window_)
        window_->close();
}

} // namespace mivo
