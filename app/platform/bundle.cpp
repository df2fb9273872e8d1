#include "platform/bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace mivo {

namespace {

std::mutex overrideMutex;
QString overridePath;
QString applicationsOverride;

} // namespace

std::optional<QString> bundlePath()
{
    {
        std::lock_guard lock(overrideMutex);
        if (!overridePath.isEmpty())
            return overridePath;
    }
    if (!QCoreApplication::instance())
        return std::nullopt;
    QDir dir(QCoreApplication::applicationDirPath());
    if (dir.dirName() != QStringLiteral("MacOS") || !dir.cdUp() ||
        dir.dirName() != QStringLiteral("Contents") || !dir.cdUp() ||
        !dir.dirName().endsWith(QStringLiteral(".app")))
        return std::nullopt;
    return dir.absolutePath();
}

void setBundlePathOverride(const QString& path)
{
    std::lock_guard lock(overrideMutex);
    overridePath = path;
}

QString applicationsFolder()
{
    std::lock_guard lock(overrideMutex);
    return applicationsOverride.isEmpty() ? QString::fromLatin1(kApplicationsFolder) : applicationsOverride;
}

void setApplicationsFolderOverride(const QString& path)
{
    std::lock_guard lock(overrideMutex);
    applicationsOverride = path.isEmpty() ? QString() : QDir::cleanPath(path);
}

QString installedBundlePath()
{
    return applicationsFolder() + u'/' + QLatin1String(kBundleName);
}

std::optional<QString> bundleResourcePath(const QString& fileName)
{
    const auto root = bundlePath();
    if (!root)
        return std::nullopt;
    const QString path = *root + QStringLiteral("/Contents/Resources/") + fileName;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

} // namespace mivo
