#include "platform/linux/filefiltermanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace mivo {

namespace {

// Error codes of the filter configuration domain.
constexpr qint64 configurationPermissionDenied = 5;
constexpr qint64 configurationInternalError = 6;

PlatformError storeError(qint64 code, const QString& description)
{
    return PlatformError{QString::fromLatin1(filterConfigurationErrorDomain), code, description};
}

// Completions run on the main thread after the caller has returned, as the system's would; not at
// all once the manager that was asked is gone.
void later(const std::shared_ptr<const bool>& alive, std::function<void()> work)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive = std::weak_ptr<const bool>(alive), work = std::move(work)] {
            if (alive.lock())
                work();
        },
        Qt::QueuedConnection);
}

} // namespace

QJsonObject filterManagerDocument(const FilterManager& manager)
{
    QJsonObject root;
    root.insert(QStringLiteral("enabled"), manager.enabled);
    root.insert(QStringLiteral("localizedDescription"), manager.localizedDescription);
    if (manager.providerConfiguration)
        root.insert(QStringLiteral("providerConfiguration"), manager.providerConfiguration->toJson());
    return root;
}

void readFilterManagerDocument(const QJsonObject& root, FilterManager& manager)
{
    manager.providerConfiguration.reset();
    if (root.value(QStringLiteral("providerConfiguration")).isObject())
        manager.providerConfiguration = FilterProviderConfiguration::fromJson(
            root.value(QStringLiteral("providerConfiguration")).toObject());
    manager.enabled = root.value(QStringLiteral("enabled")).toBool(false);
    manager.localizedDescription = root.value(QStringLiteral("localizedDescription")).toString();
}

FileFilterManager::FileFilterManager(QString directory, QString extensionIdentifier)
    : directory_(std::move(directory)), identifier_(std::move(extensionIdentifier))
{
}

QString FileFilterManager::filePath() const
{
    return filterConfigurationFile(directory_, identifier_);
}

void FileFilterManager::loadFromPreferences(Completion completion)
{
    QFile file(filePath());
    std::optional<FilterProviderConfiguration> configuration;
    bool isEnabled = false;
    QString description;
    std::optional<PlatformError> error;
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly) || QFileInfo(file.fileName()).isDir()) {
            error = storeError(configurationPermissionDenied,
                               QStringLiteral("The filter configuration could not be read (%1).")
                                   .arg(file.errorString()));
        } else {
            // A file past the size limit is damaged: it loads as no configuration, like one
            // that is not a JSON object, and the next save replaces it.
            const QByteArray data = file.read(maxConfigurationBytes + 1);
            const QJsonDocument document = data.size() > maxConfigurationBytes
                                               ? QJsonDocument()
                                               : QJsonDocument::fromJson(data);
            const QJsonObject root = document.object();
            if (root.value(QStringLiteral("providerConfiguration")).isObject())
                configuration = FilterProviderConfiguration::fromJson(
                    root.value(QStringLiteral("providerConfiguration")).toObject());
            isEnabled = root.value(QStringLiteral("enabled")).toBool(false);
            description = root.value(QStringLiteral("localizedDescription")).toString();
        }
    }
    later(alive_, [this, completion = std::move(completion), configuration = std::move(configuration),
           isEnabled, description = std::move(description), error = std::move(error)] {
        if (!error) {
            providerConfiguration = configuration;
            enabled = isEnabled;
            localizedDescription = description;
        }
        if (completion)
            completion(error);
    });
}

void FileFilterManager::saveToPreferences(Completion completion)
{
    const QJsonObject root = filterManagerDocument(*this);

    std::optional<PlatformError> error;
    if (!QDir().mkpath(directory_)) {
        error = storeError(configurationInternalError,
                           QStringLiteral("The configuration folder %1 could not be created.")
                               .arg(directory_));
    } else {
        QSaveFile file(filePath());
        if (!file.open(QIODevice::WriteOnly)) {
            error = storeError(configurationPermissionDenied,
                               QStringLiteral("The filter configuration could not be written (%1).")
                                   .arg(file.errorString()));
        } else {
            // The filter program may run as another user: the file is readable by everyone.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                | QFileDevice::ReadGroup | QFileDevice::ReadOther);
            file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
            if (!file.commit())
                error = storeError(configurationInternalError,
                                   QStringLiteral("The filter configuration could not be saved (%1).")
                                       .arg(file.errorString()));
        }
    }
    later(alive_, [completion = std::move(completion), error = std::move(error)] {
        if (completion)
            completion(error);
    });
}

} // namespace mivo
