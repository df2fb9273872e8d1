#include "look/theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>
#include <QQmlEngine>

namespace mivo {

namespace {

QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// The desktop counts as dark when its window colour is darker than mid grey; Qt 6.4 has no
// colour-scheme query of its own.
bool desktopIsDark()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace

Theme::Theme()
{
    dark_ = desktopIsDark();
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

Theme& Theme::instance()
{
    // Made once on first use, then shared; it lives until the process ends.
    static Theme* theme = [] {
        auto* t = new Theme;
        QJSEngine::setObjectOwnership(t, QJSEngine::CppOwnership);
        return t;
    }();
    return *theme;
}

Theme& Theme::of(QQmlEngine* engine)
{
    if (engine)
        if (auto* own = engine->findChild<Theme*>(QString(), Qt::FindDirectChildrenOnly))
            return *own;
    return instance();
}

Theme* Theme::create(QQmlEngine* engine, QJSEngine*)
{
    return &of(engine);
}

void Theme::giveOwnAppearance(QQmlEngine& engine)
{
    if (engine.findChild<Theme*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    auto* own = new Theme;
    own->explicit_ = true;
    own->setParent(&engine); // goes with the engine
    QJSEngine::setObjectOwnership(own, QJSEngine::CppOwnership);
}

void Theme::setDark(bool dark)
{
    explicit_ = true;
    if (dark_ == dark)
        return;
    dark_ = dark;
    emit appearanceChanged();
}

void Theme::restore(Saved saved)
{
    setDark(saved.dark);
    explicit_ = saved.explicitlySet;
}

void Theme::followDesktop()
{
    if (explicit_)
        return;
    const bool dark = desktopIsDark();
    if (dark == dark_)
        return;
    dark_ = dark;
    emit appearanceChanged();
}

bool Theme::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        followDesktop();
    return QObject::eventFilter(watched, event);
}

QColor Theme::accentColor(bool dark)
{
    return dark ? rgb(0.47, 0.74, 0.59) : rgb(0.16, 0.36, 0.27);
}

QColor Theme::accentSoftColor(bool dark)
{
    return withAlpha(accentColor(dark), 0.14);
}

// The desktop's control background: white fields in light, near-black in dark.
QColor Theme::cardColor(bool dark)
{
    return dark ? QColor(30, 30, 30) : QColor(255, 255, 255);
}

QColor Theme::faintColor(bool dark)
{
    return withAlpha(primaryColor(dark), 0.08);
}

QColor Theme::windowBackgroundColor(bool dark)
{
    return dark ? QColor(50, 50, 50) : QColor(236, 236, 236);
}

QColor Theme::primaryColor(bool dark)
{
    return dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

// The secondary text: the primary colour half way to transparent.
QColor Theme::secondaryColor(bool dark)
{
    return dark ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128);
}

// Floating panels (the toast) sit on a nearly opaque tint of the window colour: a window
// cannot blur what lies behind it on every Linux desktop, so the translucency is only hinted.
QColor Theme::materialColor(bool dark)
{
    return dark ? QColor(40, 40, 40, 242) : QColor(246, 246, 246, 242);
}

} // namespace mivo
