#pragma once

#include "platform/infodictionary.h"

#include <QJsonObject>

namespace mivo {

// The Info dictionary of a bundle folder, read from its "Contents/Info.json" when made. A missing
// or malformed file reads as an empty dictionary.
class BundleInfoDictionary final : public InfoDictionary {
public:
    explicit BundleInfoDictionary(const QString& bundleFolder);
    QJsonValue value(const QString& key) const override;

private:
    QJsonObject values_;
};

// The running bundle's dictionary, read on first use (from bundlePath(); empty without a bundle).
BundleInfoDictionary& bundleInfoDictionary();

} // namespace mivo
