#pragma once

#include "platform/filtermanager.h"

#include <memory>

namespace mivo {

// The filter manager over the configuration store of this platform: one JSON file per extension
// identifier in a configuration folder, replaced atomically on every save, which the filter
// program watches. The file holds "enabled", "localizedDescription" and, when there is one,
// "providerConfiguration" (with "filterSockets", "filterPackets", "vendorConfiguration" and any
// other property as written).
//
// A missing file, or one that is too large or not a JSON object, loads as no configuration (so that the next
// save replaces a damaged file); a file that exists but cannot be read is a load error; a folder
// or file that cannot be written is a save error.
class FileFilterManager final : public FilterManager {
public:
    // A stored document larger than this loads as no configuration.
    static constexpr qint64 maxConfigurationBytes = 4 * 1024 * 1024;

    FileFilterManager(QString directory, QString extensionIdentifier);

    void loadFromPreferences(Completion completion) override;
    void saveToPreferences(Completion completion) override;

    QString filePath() const;

private:
    QString directory_;
    QString identifier_;
    // Expires with the manager, so that a completion still queued never runs on a destroyed one.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// The stored document of a manager's properties, and the properties a stored document gives
// (a document without "providerConfiguration" gives none, not enabled, empty description).
QJsonObject filterManagerDocument(const FilterManager& manager);
void readFilterManagerDocument(const QJsonObject& document, FilterManager& manager);

} // namespace mivo
