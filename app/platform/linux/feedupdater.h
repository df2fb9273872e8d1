#pragma once

#include "platform/updater.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace mivo {

// The updater of this platform. It never replaces the program (installing is the system package
// manager's job) and checks only when the user asks: it reads the feed address (the delegate's
// override first, else the Info dictionary's "MivoFeedURL"), fetches the feed over HTTP(S) and
// compares its version with the bundle's "CFBundleShortVersionString".
//
// The feed is a JSON object: {"version": "1.4.0", "notes": "…", "url": "https://…"}; only
// "version" is required.
class FeedUpdater final : public Updater {
public:
    std::unique_ptr<UpdateController> startUpdater(UpdaterDelegate& delegate) override;
};

FeedUpdater& feedUpdater();

// The outcome of one check, as a sentence for the log: the newer version, or that this one is
// current. Errors go to the delegate's didAbort.
struct FeedCheckResult {
    std::optional<QString> error;
    QString message;
    std::optional<QString> newerVersion;
};
// Compares a fetched feed with the installed version.
FeedCheckResult evaluateFeed(const QByteArray& feed, const QString& installedVersion);

} // namespace mivo
