#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace mivo {

// The application's colours in light and dark appearance. One process-wide instance is shared by
// every QML engine (the appearance belongs to the desktop, not to a window) but one given an
// appearance of its own; views bind to its properties, so a switch of appearance repaints every
// view on screen without rebuilding it.
class Theme final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor accentSoftColor READ accentSoftColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor cardColor READ cardColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor faintColor READ faintColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor windowBackgroundColor READ windowBackgroundColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor primaryColor READ primaryColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondaryColor READ secondaryColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor materialColor READ materialColor NOTIFY appearanceChanged)

public:
    static Theme& instance();
    // The theme of the views an engine makes: the engine's own when it was given one, else the
    // process-wide one.
    static Theme& of(QQmlEngine* engine);
    static Theme* create(QQmlEngine* engine, QJSEngine*);
    // Gives an engine an appearance of its own, which starts as the desktop's and is switched
    // only explicitly: snapshot rendering draws both appearances in it while the application's
    // windows stay as they are. Call before the engine makes its first view.
    static void giveOwnAppearance(QQmlEngine& engine);

    bool dark() const { return dark_; }
    // Switches the appearance explicitly (snapshot rendering, tests). From then on a change of
    // the desktop's palette no longer overrides it.
    void setDark(bool dark);

    // The appearance as it stands, to put back after a temporary switch (snapshot rendering).
    struct Saved {
        bool dark;
        bool explicitlySet;
    };
    Saved save() const { return {dark_, explicit_}; }
    void restore(Saved saved);

    QColor accentColor() const { return accentColor(dark_); }
    QColor accentSoftColor() const { return accentSoftColor(dark_); }
    QColor cardColor() const { return cardColor(dark_); }
    QColor faintColor() const { return faintColor(dark_); }
    QColor windowBackgroundColor() const { return windowBackgroundColor(dark_); }
    QColor primaryColor() const { return primaryColor(dark_); }
    QColor secondaryColor() const { return secondaryColor(dark_); }
    QColor materialColor() const { return materialColor(dark_); }

    // The same colours for a given appearance, for C++ drawing (status icon, rendering).
    static QColor accentColor(bool dark);
    static QColor accentSoftColor(bool dark);
    static QColor cardColor(bool dark);
    static QColor faintColor(bool dark);
    static QColor windowBackgroundColor(bool dark);
    static QColor primaryColor(bool dark);
    static QColor secondaryColor(bool dark);
    static QColor materialColor(bool dark);

signals:
    void appearanceChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Theme();
    void followDesktop();

    bool dark_ = false;
    bool explicit_ = false;
};

} // namespace mivo
