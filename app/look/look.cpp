#include "look/look.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickItem>
#include <QScreen>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTextStream>
#include <QUrl>

#include <cmath>

namespace mivo {

QFont lookFont(double pixelSize, int weight)
{
    QFont font = QGuiApplication::font();
    double dpi = 96.0;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchY();
    font.setPointSizeF(pixelSize * 72.0 / dpi);
    font.setWeight(QFont::Weight(weight));
    return font;
}

QString clockText(double seconds)
{
    // Values past a few billion years, and values that are not numbers, are not clock times.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    const long long s = static_cast<long long>(std::trunc(std::min(seconds, 9.0e15)));
    const long long h = s / 3600;
    const long long m = (s / 60) % 60;
    const long long x = s % 60;
    return QString::asprintf("%lld:%02lld:%02lld", h, m, x);
}

QStringList appIconFolders()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return {
        QStringLiteral("/usr/share/applications"),
        dataHome + QStringLiteral("/applications"),
        QStringLiteral("/usr/local/share/applications"),
        QStringLiteral("/var/lib/flatpak/exports/share/applications"),
    };
}

namespace {

// The Icon key of a desktop entry's main group, or an empty string.
QString desktopEntryIcon(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    bool inMainGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed() == QLatin1String("Icon"))
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

QIcon resolveIcon(const QString& icon)
{
    if (icon.isEmpty())
        return {};
    if (QDir::isAbsolutePath(icon))
        return QFileInfo::exists(icon) ? QIcon(icon) : QIcon();
    QIcon themed = QIcon::fromTheme(icon);
    if (!themed.isNull())
        return themed;
    // Older packages still put their icon straight into the pixmaps folder.
    for (const char* ext : {".png", ".svg", ".xpm"}) {
        const QString path = QStringLiteral("/usr/share/pixmaps/") + icon + QLatin1String(ext);
        if (QFileInfo::exists(path))
            return QIcon(path);
    }
    return {};
}

} // namespace

QIcon genericApplicationIcon()
{
    QIcon themed = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (!themed.isNull())
        return themed;
    return QIcon(QStringLiteral(":/mivo/resources/GenericApplication.svg"));
}

namespace {

// The entry file of a desktop file id (without ".desktop") in one applications folder. An id
// names "<id>.desktop" in the folder itself or, with a "-" standing for a subfolder,
// "<subfolder>/<rest>": "vendor-tool" can be "vendor/tool.desktop". Empty when there is none.
QString desktopEntryFile(const QString& folder, const QString& id, int depth = 0)
{
    const QString direct = folder + u'/' + id + QLatin1String(".desktop");
    if (QFileInfo(direct).isFile())
        return direct;
    // Subfolders of subfolders are rare; a few levels are enough.
    if (depth >= 4)
        return {};
    for (qsizetype dash = id.indexOf(u'-'); dash > 0; dash = id.indexOf(u'-', dash + 1)) {
        const QString sub = folder + u'/' + id.left(dash);
        if (dash + 1 < id.size() && !id.startsWith(u'.') && QFileInfo(sub).isDir()) {
            const QString found = desktopEntryFile(sub, id.mid(dash + 1), depth + 1);
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

} // namespace

QIcon appIconIn(const QString& name, const QStringList& folders)
{
    // A name with a path separator would reach outside the folders.
    if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.'))
        return genericApplicationIcon();
    for (const QString& folder : folders) {
        const QString path = desktopEntryFile(folder, name);
        if (path.isEmpty())
            continue;
        QIcon icon = resolveIcon(desktopEntryIcon(path));
        return icon.isNull() ? genericApplicationIcon() : icon;
    }
    return genericApplicationIcon();
}

QIcon appIcon(const QString& name)
{
    return appIconIn(name, appIconFolders());
}

QString Look::appIconSource(const QString& name) const
{
    return QStringLiteral("image://appicon/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QString Look::templateImageSource(const QString& name, const QColor& tint) const
{
    return QStringLiteral("image://mivo/") + QString::fromLatin1(QUrl::toPercentEncoding(name)) +
           u'/' + QString::number(tint.rgba(), 16).rightJustified(8, u'0');
}

EnabledUnless::EnabledUnless(QObject* attachee) : QObject(attachee) {}

void EnabledUnless::setFlag(bool flag)
{
    if (auto* item = qobject_cast<QQuickItem*>(parent()))
        item->setEnabled(!flag);
    if (flag_ == flag)
        return;
    flag_ = flag;
    emit flagChanged();
}

} // namespace mivo
