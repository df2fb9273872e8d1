#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace mivo {

// The bundle's Info dictionary: "Contents/Info.json", written by the build. It names the bundle
// ("CFBundleIdentifier"), its version ("CFBundleShortVersionString"), the filter extension's
// identifier ("MivoFilterBundleID"), the update feed ("MivoFeedURL"), the cloud container's API
// token ("MivoCloudAPIToken") and the URL scheme.
inline constexpr char kInfoDictionaryFile[] = "Contents/Info.json";
inline constexpr char kUpdateFeedKey[] = "MivoFeedURL";
// The API token of the cloud container that phone sync uses, set when the program is built.
inline constexpr char kCloudAPITokenKey[] = "MivoCloudAPIToken";

class InfoDictionary {
public:
    virtual ~InfoDictionary() = default;
    // The value under a key; undefined when the key or the whole file is missing.
    virtual QJsonValue value(const QString& key) const = 0;

    // The value when it is a string, else none.
    std::optional<QString> string(const QString& key) const
    {
        const QJsonValue v = value(key);
        if (!v.isString())
            return std::nullopt;
        return v.toString();
    }
};

// The process-wide Info dictionary: the running bundle's file, read once, unless a test installed
// another one.
InfoDictionary& infoDictionary();
void setInfoDictionary(InfoDictionary* dictionary);

} // namespace mivo
