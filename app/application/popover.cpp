#include "application/popover.h"

#include "platform/logging.h"
#include "look/fitting.h"
#include "look/theme.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>

namespace mivo {

namespace {
constexpr int gap = 4;
}

Popover::Popover(EngineRef engine) : engine_(std::move(engine))
{
    window_ = std::make_unique<QQuickWindow>();
    window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_->setTitle(QStringLiteral("Mivo panel"));
    // The panel draws on the window's background, which follows the appearance.
    window_->setColor(Theme::instance().windowBackgroundColor());
    QObject::connect(&Theme::instance(), &Theme::appearanceChanged, window_.get(),
                     [window = window_.get()] { window->setColor(Theme::instance().windowBackgroundColor()); });
    QObject::connect(window_.get(), &QWindow::activeChanged, window_.get(), [this] {
        if (window_->isActive())
            wasActive_ = true;
        else if (wasActive_ && window_->isVisible())
            performClose(); // transient: clicking elsewhere closes it
    });
    QObject::connect(window_.get(), &QWindow::visibleChanged, window_.get(), [this](bool visible) {
        if (!visible) {
            wasActive_ = false;
            if (onClosed)
                onClosed();
        }
    });
}

Popover::~Popover()
{
    onClosed = nullptr;
    delete content_.data();
}

bool Popover::setContent(const QUrl& view, const QVariantMap& properties)
{
    view_ = view;
    properties_ = properties;
    // Replacing a view that exists happens at once; a first one waits for the first showing.
    if (content_ || window_->isVisible())
        return makeContent();
    return true;
}

QQuickItem* Popover::content()
{
    if (!content_ && !view_.isEmpty())
        makeContent();
    return content_.data();
}

bool Popover::makeContent()
{
    const QUrl view = view_;
    const QVariantMap properties = properties_;
    view_.clear();
    properties_.clear();
    QQmlComponent component(&engine_.get(), view);
    // (Creating from a component in error crashes this Qt version.)
    QObject* object = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        qCWarning(mivoAppLog).noquote() << "popover: cannot make" << view.toString() << ":"
                                       << component.errorString();
        delete object;
        return false;
    }
    retireView(content_.data());
    item->setParent(window_.get());
    item->setParentItem(window_->contentItem());
    content_ = item;
    // The panel grows and shrinks with what it shows (a help box, a confirmation).
    const auto follow = [this] {
        if (content_ && window_->isVisible())
            window_->resize(fittingSize(*content_));
    };
    QObject::connect(item, &QQuickItem::implicitWidthChanged, window_.get(), follow);
    QObject::connect(item, &QQuickItem::implicitHeightChanged, window_.get(), follow);
    return true;
}

bool Popover::isShown() const
{
    return window_->isVisible();
}

QRect Popover::frameFor(const QSize& size, const std::optional<QRect>& anchor, const QPoint& pointer,
                        const QRect& visible)
{
    QPoint topLeft;
    if (anchor) {
        const int x = anchor->x() + anchor->width() / 2 - size.width() / 2;
        const bool below = anchor->y() + anchor->height() / 2 < visible.y() + visible.height() / 2;
        const int y = below ? anchor->bottom() + 1 + gap : anchor->top() - gap - size.height();
        topLeft = QPoint(x, y);
    } else {
        topLeft = QPoint(pointer.x() - size.width() / 2, pointer.y() + gap);
    }
    const int maxX = std::max(visible.left(), visible.left() + visible.width() - size.width());
    const int maxY = std::max(visible.top(), visible.top() + visible.height() - size.height());
    topLeft.setX(std::clamp(topLeft.x(), visible.left(), maxX));
    topLeft.setY(std::clamp(topLeft.y(), visible.top(), maxY));
    return QRect(topLeft, size);
}

void Popover::show(const std::optional<QRect>& anchor)
{
    QSize size(320, 200);
    content();
    if (content_) {
        layOutNow(*content_);
        size = fittingSize(*content_);
    }
    const QPoint pointer = QCursor::pos();
    const QScreen* screen = anchor ? QGuiApplication::screenAt(anchor->center()) : QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    window_->setGeometry(frameFor(size, anchor, pointer, visible));
    window_->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        window_->raise();
    window_->requestActivate();
}

void Popover::performClose()
{
    if (window_->isVisible())
        window_->hide();
}

} // namespace mivo
