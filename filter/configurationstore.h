#pragma once

#include "filter/filterflow.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <mutex>
#include <optional>

namespace mivo::filter {

// Reads the stored configuration of this filter: the JSON file "<identifier>.json" in the
// configuration folder that the application's filter manager writes. The filter's provider
// configuration is its "providerConfiguration" object, and only while the file says "enabled"
// (a disabled filter decides nothing). A missing, unreadable, truncated or garbage file reads
// as no configuration.
std::optional<ProviderConfiguration> readStoredConfiguration(const QString& filePath);

// The stored configuration document as a whole, for the application's filter manager, which
// loads and saves it through the flow socket when the program runs as a service. Thread-safe.
class ConfigurationFile final {
public:
    explicit ConfigurationFile(QString path);

    // The stored document as compact JSON (one line); an empty array when there is none, or
    // when it cannot be read or is not a JSON object.
    QByteArray load() const;
    // Replaces the stored document atomically with json, which must be a JSON object of at
    // most maxDocumentSize bytes; the file is readable and writable by its owner only. Returns
    // an error text on failure.
    std::optional<QString> save(const QByteArray& json);

    static constexpr qsizetype maxDocumentSize = 4 * 1024 * 1024;

private:
    QString path_;
    mutable std::mutex lock_;
};

// Watches the stored configuration and reports every change of it. The application replaces
// the file atomically (a new file renamed over the old one), which ends a watch on the file
// itself, so the folder is watched too and the file watch is renewed after every change; a
// slow poll covers a folder that does not exist yet or is replaced as a whole. A change is a
// new file (or none) at the path, so unrelated files in the folder do not count.
class ConfigurationWatcher final : public QObject {
public:
    ConfigurationWatcher(QString directory, QString filePath, QObject* parent = nullptr);

    // Called on the watcher's thread after every change of the stored file.
    std::function<void()> onChange;

    void start();

private:
    struct Signature {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const Signature&) const = default;
    };
    Signature signature() const;
    void check();
    void renewWatches();

    QString directory_;
    QString filePath_;
    QFileSystemWatcher watcher_;
    QTimer poll_;
    Signature last_;
};

} // namespace mivo::filter
