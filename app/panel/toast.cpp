#include "panel/toast.h"

#include "platform/logging.h"
#include "platform/windowlevel.h"
#include "look/fitting.h"
#include "look/theme.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <chrono>
#include <cmath>

namespace mivo {

using namespace std::chrono_literals;

Toast::Toast(EngineRef engine) : engine_(std::move(engine)) {}

Toast::~Toast()
{
    hideWork_.reset();
    delete content_.data();
}

void hideToast(const QPointer<QQuickWindow>& panel)
{
    if (panel)
        panel->hide();
}

void Toast::show(const QString& title, const QString& detail)
{
    // A cancelled hide job never runs: the window stays until 4 s after this toast.
    hideWork_.reset();

    if (!component_) {
        component_ = std::make_unique<QQmlComponent>(
            &engine_.get(), QUrl(QStringLiteral("qrc:/qt/qml/Mivo/Panel/ToastView.qml")));
    }
    QObject* object = component_->createWithInitialProperties(
        {{QStringLiteral("title"), title}, {QStringLiteral("detail"), detail}});
    auto* view = qobject_cast<QQuickItem*>(object);
    if (!view) {
        qCWarning(mivoAppLog) << "toast view:" << component_->errorString();
        delete object;
        return;
    }

    // Rounded corners need a compositing desktop; without one the window is cut to the rounded
    // shape and drawn opaque instead, as transparent pixels would come out black.
    const bool translucent = windowsCanBeTranslucent();
    if (!panel_) {
        panel_ = std::make_unique<QQuickWindow>();
        if (translucent) {
            QSurfaceFormat format = panel_->format();
            format.setAlphaBufferSize(8);
            panel_->setFormat(format);
        }
    }
    // Frameless, above normal windows, never focused and transparent to the pointer (the toast
    // has no controls). Bypassing the window manager keeps it off the task bar and on every
    // workspace under X11.
    panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                     Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                     Qt::BypassWindowManagerHint);
    panel_->setColor(translucent ? QColor(Qt::transparent) : Theme::instance().windowBackgroundColor());
    view->setProperty("opaque", !translucent);

    retireView(content_.data());
    view->setParent(panel_.get());
    view->setParentItem(panel_->contentItem());
    content_ = view;

    layOutNow(*view);
    const QSize fitting = fittingSize(*view);
    const int w = fitting.width();
    const int h = fitting.height();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect visible = screen->availableGeometry();
        panel_->setGeometry(visible.x() + visible.width() - w - 16, visible.y() + 12, w, h);
    }
    if (translucent) {
        panel_->setMask(QRegion());
    } else {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, w, h), kToastRadius, kToastRadius);
        panel_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }

    panel_->show();
    panel_->raise();

    hideWork_ = scheduler().start(4000ms, false, [panel = QPointer<QQuickWindow>(panel_.get())] {
        hideToast(panel);
    });
}

} // namespace mivo
