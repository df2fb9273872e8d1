#include "platform/linux/feedupdater.h"

#include "platform/infodictionary.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QVersionNumber>

namespace mivo {

namespace {

constexpr int feedTimeoutMs = 30000;
constexpr qint64 maxFeedBytes = 256 * 1024;
constexpr char tooLargeProperty[] = "mivoFeedTooLarge";

class FeedController final : public UpdateController {
public:
    explicit FeedController(UpdaterDelegate& delegate) : delegate_(delegate) {}

    bool automaticallyChecksForUpdates() const override { return false; }

    void checkForUpdates() override
    {
        std::optional<QString> address = delegate_.feedAddress();
        if (!address)
            address = infoDictionary().string(QLatin1String(kUpdateFeedKey));
        if (!address || address->isEmpty()) {
            delegate_.didAbort(QStringLiteral("no update feed is set"));
            return;
        }
        const QUrl url(*address);
        if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
            delegate_.didAbort(QStringLiteral("the update feed address is not an http or https URL"));
            return;
        }
        if (pending_)
            return; // a check is under way
        QNetworkRequest request(url);
        request.setTransferTimeout(feedTimeoutMs);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        pending_ = network_.get(request);
        QObject::connect(pending_, &QNetworkReply::finished, pending_, [this, reply = pending_] {
            reply->deleteLater();
            pending_ = nullptr;
            finished(*reply);
        });
        // A feed larger than the limit is not read: the check ends as soon as the size is known.
        const auto tooLarge = [reply = pending_] {
            reply->setProperty(tooLargeProperty, true);
            reply->abort();
        };
        QObject::connect(pending_, &QNetworkReply::metaDataChanged, pending_, [reply = pending_, tooLarge] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxFeedBytes)
                tooLarge();
        });
        QObject::connect(pending_, &QNetworkReply::downloadProgress, pending_, [tooLarge](qint64 received, qint64) {
            if (received > maxFeedBytes)
                tooLarge();
        });
    }

private:
    void finished(QNetworkReply& reply)
    {
        if (reply.property(tooLargeProperty).toBool() || reply.bytesAvailable() > maxFeedBytes) {
            delegate_.didAbort(QStringLiteral("the update feed is too large (more than %1 KiB)").arg(maxFeedBytes / 1024));
            return;
        }
        if (reply.error() != QNetworkReply::NoError) {
            delegate_.didAbort(reply.errorString());
            return;
        }
        const QString installed =
            infoDictionary().string(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("0"));
        const FeedCheckResult result = evaluateFeed(reply.read(maxFeedBytes), installed);
        if (result.error)
            delegate_.didAbort(*result.error);
        else if (result.newerVersion)
            delegate_.didFindUpdate(*result.newerVersion);
        else
            delegate_.didNotFindUpdate();
    }

    UpdaterDelegate& delegate_;
    QNetworkAccessManager network_;
    QPointer<QNetworkReply> pending_;
};

} // namespace

FeedCheckResult evaluateFeed(const QByteArray& feed, const QString& installedVersion)
{
    FeedCheckResult result;
    const QJsonDocument document = QJsonDocument::fromJson(feed);
    const QString version = document.object().value(QStringLiteral("version")).toString();
    const QVersionNumber offered = QVersionNumber::fromString(version);
    if (!document.isObject() || offered.isNull()) {
        result.error = QStringLiteral("the update feed holds no version");
        return result;
    }
    const QVersionNumber installed = QVersionNumber::fromString(installedVersion);
    if (QVersionNumber::compare(offered, installed) > 0) {
        result.newerVersion = offered.toString();
        result.message = QStringLiteral("Mivo %1 is available (this is %2); install it with the "
                                        "system's package manager")
                             .arg(offered.toString(), installedVersion);
    } else {
        result.message = QStringLiteral("Mivo %1 is up to date").arg(installedVersion);
    }
    return result;
}

std::unique_ptr<UpdateController> FeedUpdater::startUpdater(UpdaterDelegate& delegate)
{
    return std::make_unique<FeedController>(delegate);
}

FeedUpdater& feedUpdater()
{
    static FeedUpdater updater;
    return updater;
}

} // namespace mivo
