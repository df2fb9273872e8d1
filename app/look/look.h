#pragma once

#include "look/templateimage.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace mivo {

// Sizes are in points, and one point is one logical pixel. A view's font given as a number is the
// system font at that many pixels; fractional sizes (12.5) are kept exact by going through the
// point size, which Qt scales by the screen's logical resolution.
QFont lookFont(double pixelSize, int weight = QFont::Normal);

// The running time of a session as "h:mm:ss"; hours do not wrap.
QString clockText(double seconds);

// The folders that hold applications' desktop entries, searched in this order: the system's
// applications, the user's own (in the data home), then the locally built and the Flatpak ones.
QStringList appIconFolders();
// The icon of the application named `name` (the desktop file id without ".desktop", where a "-"
// may stand for a subfolder: "vendor-tool" is also "vendor/tool.desktop"): the first folder that
// has the entry wins, its Icon key is resolved through the icon theme (or taken as a path).
// Without an entry, or with an icon that cannot be found, the generic application icon. No cache.
QIcon appIcon(const QString& name);
QIcon appIconIn(const QString& name, const QStringList& folders);
QIcon genericApplicationIcon();

// What QML views use of the above, as the singleton `Look`.
class Look final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QFont font(double pixelSize, int weight = QFont::Normal) const
    {
        return lookFont(pixelSize, weight);
    }
    Q_INVOKABLE QString clockText(double seconds) const { return mivo::clockText(seconds); }
    // Image sources for an Image item.
    Q_INVOKABLE QString appIconSource(const QString& name) const;
    Q_INVOKABLE QString templateImageSource(const QString& name, const QColor& tint) const;
};

// The button style's fixed values and rules, as the singleton `MivoButtonStyle`; the button
// itself is the QML control `MivoButton`, whose `kind` takes one of these kinds.
class MivoButtonStyle final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double fontSize READ fontSize CONSTANT)
    Q_PROPERTY(double cornerRadius READ cornerRadius CONSTANT)
    Q_PROPERTY(int pressAnimationMs READ pressAnimationMs CONSTANT)

public:
    enum Kind { Primary, Secondary, Quiet };
    Q_ENUM(Kind)

    using QObject::QObject;

    static double fontSize() { return 12.5; }
    static double cornerRadius() { return 8; }
    static int pressAnimationMs() { return 120; }
    Q_INVOKABLE static double horizontalPadding(int kind) { return kind == Quiet ? 2 : 12; }
    Q_INVOKABLE static double verticalPadding(int kind) { return kind == Quiet ? 1 : 6; }
    // Disabled wins over pressed: a disabled button does not react to a press at all.
    Q_INVOKABLE static double opacityFor(bool enabled, bool pressed)
    {
        return !enabled ? 0.4 : pressed ? 0.7 : 1.0;
    }
};

// `EnabledUnless.flag: busy` on any item disables that item and everything inside it while the
// flag is true. It can only disable: an item inside a disabled item stays disabled whatever its
// own flag says, because an item's effective enabled state includes its parents'.
class EnabledUnless final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("EnabledUnless is used as an attached property")
    QML_ATTACHED(EnabledUnless)
    Q_PROPERTY(bool flag READ flag WRITE setFlag NOTIFY flagChanged)

public:
    explicit EnabledUnless(QObject* attachee);
    static EnabledUnless* qmlAttachedProperties(QObject* object) { return new EnabledUnless(object); }

    bool flag() const { return flag_; }
    void setFlag(bool flag);

signals:
    void flagChanged();

private:
    bool flag_ = false;
};

} // namespace mivo
