/*
 * Reads, saves and watches one JSON configuration file. The two readers turn a failure into an
 * empty result, while saving returns an error text and checks its input before it touches the
 * disk. A save fills a temporary file that is then renamed over the old one, so a reader finds
 * either the old or the new document. The watcher takes file-system notifications and timer ticks
 * alike as a prompt to compare the file's present signature with the last one seen, and only a
 * difference reaches onChange. start() has to run first, on a thread with an event loop, to take
 * the baseline.
 */
#include "filter/configurationstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <sys/stat.h>

namespace mivo::filter {

namespace {

// Far above any real configuration; a larger file is not read into memory.
constexpr qint64 maximumFileSize = 16 * 1024 * 1024;
constexpr int pollIntervalMs = 2000;

} // namespace

std::optional<ProviderConfiguration> readStoredConfiguration(const QString& filePath)
{
    QFile file(filePath);
    if (QFileInfo(filePath).isDir() || !file.open(QIODevice::ReadOnly) || file.size() > maximumFileSize)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    // Only a JSON true counts: a missing key, a number or the text "true" falls back to false.
    if (!root.value(QStringLiteral("enabled")).toBool(false))
        return std::nullopt;
    const QJsonValue provider = root.value(QStringLiteral("providerConfiguration"));
    if (!provider.isObject())
        return std::nullopt;
    ProviderConfiguration configuration;
    const QJsonValue vendor = provider.toObject().value(QStringLiteral("vendorConfiguration"));
    // An enabled file without this object still yields a configuration, which callers can tell
    // from no configuration at all.
    if (vendor.isObject())
        configuration.vendorConfiguration = vendor.toObject();
    return configuration;
}

ConfigurationFile::ConfigurationFile(QString path) : path_(std::move(path)) {}

QByteArray ConfigurationFile::load() const
{
    std::lock_guard guard(lock_);
    QFile file(path_);
    if (QFileInfo(path_).isDir() || !file.open(QIODevice::ReadOnly) || file.size() > maximumFileSize)
        return {};
    // Invalid JSON gives a null document, which is not an object, so the parse error needs no
    // check of its own.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return {};
    return document.toJson(QJsonDocument::Compact);
}

std::optional<QString> ConfigurationFile::save(const QByteArray& json)
{
    if (json.size() > maxDocumentSize)
        return QStringLiteral("configuration too large");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QStringLiteral("configuration is not a JSON object");
    // Taken only after the checks, so a document that is rejected never holds up load().
    std::lock_guard guard(lock_);
    // The first save may come before the folder exists; if it cannot be created, open() below
    // fails and reports that.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the configuration: ") + file.errorString();
    // Set while the temporary file is still empty, so the content never sits there under wider
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(document.toJson(QJsonDocument::Indented));
    // QSaveFile remembers a failed write and then refuses to commit, leaving the old file in
    // place, so this one check covers the write as well.
    if (!file.commit())
        return QStringLiteral("cannot save the configuration: ") + file.errorString();
    return std::nullopt;
}

ConfigurationWatcher::ConfigurationWatcher(QString directory, QString filePath, QObject* parent)
    : QObject(parent), directory_(std::move(directory)), filePath_(std::move(filePath))
{
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { check(); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { check(); });
    connect(&poll_, &QTimer::timeout, this, [this] { check(); });
    poll_.setInterval(pollIntervalMs);
}

void ConfigurationWatcher::start()
{
    // The baseline comes first: a file already present is not reported, and a change made before
    // the watches exist still differs from last_ at the next poll.
    last_ = signature();
    renewWatches();
    poll_.start();
}

ConfigurationWatcher::Signature ConfigurationWatcher::signature() const
{
    struct stat info {};
    Signature result;
    // Any failure of stat, not just a missing file, gives the default signature, so a file that
    // stays absent counts as unchanged.
    if (::stat(QFile::encodeName(filePath_).constData(), &info) != 0)
        return result;
    result.exists = true;
    result.device = quint64(info.st_dev);
    result.inode = quint64(info.st_ino);
    result.size = qint64(info.st_size);
    // Seconds and nanoseconds become one number, 5 s and 7 ns giving 5000000007, so that two
    // writes within one second can be told apart.
    result.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return result;
}

void ConfigurationWatcher::renewWatches()
{
    const QStringList watched = watcher_.files() + watcher_.directories();
    if (!watched.contains(directory_) && QFileInfo(directory_).isDir())
        watcher_.addPath(directory_);
    if (!watcher_.files().contains(filePath_) && QFileInfo::exists(filePath_))
        watcher_.addPath(filePath_);
}

void ConfigurationWatcher::check()
{
    // Renewed before the signature is read, so a replacement that happens after the reading
    // triggers the new watch instead of waiting for the poll.
    renewWatches();
    const Signature now = signature();
    if (now == last_)
        return;
    // Stored before the callback, so a check() that runs during onChange does not report the same
    // change twice.
    last_ = now;
    if (onChange)
        onChange();
}

} // namespace mivo::filter
