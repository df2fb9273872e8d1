// The delegate's part in the cloud account of phone sync: starting the sign-in in the browser,
// taking its answer (once, only for a sign-in whose page the browser opened here a short while
// ago) and signing out.
#include "application/appdelegate.h"

#include "application/urlcommands.h"
#include "core/applog.h"
#include "platform/clock.h"
#include "platform/clouddatabase.h"

namespace mivo {

void AppDelegate::startCloudSignIn()
{
    // A sign-in counts as started only once the browser shows its page; an earlier one is given up.
    cloudSignInStarted_.reset();
    cloudDatabase().signInAddress([weak = self_.ref()](const std::optional<QUrl>& address,
                                                       const std::optional<CloudError>& error) {
        AppDelegate* self = weak.get();
        if (!self)
            return;
        if (!address) {
            appLog(QStringLiteral("iPhone sync: couldn't start the iCloud sign-in (") +
                   (error ? error->localizedDescription() : QString()) + QLatin1Char(')'));
            return;
        }
        if (!self->openInBrowser || !self->openInBrowser(*address)) {
            appLog(QStringLiteral("iPhone sync: couldn't open the browser for the iCloud sign-in"));
            return;
        }
        self->cloudSignInStarted_ = now();
    });
}

void AppDelegate::finishCloudSignIn(const QMap<QString, QString>& query)
{
    // Taken only as the answer to a sign-in whose page the browser opened here a short while ago,
    // and only once: a link elsewhere must not sign this computer in to someone else's account.
    // (The service's sign-in carries nothing of ours back to the callback that could tell the
    // answer to our own sign-in apart.) The token is never logged.
    const bool expected = cloudSignInStarted_ && now() < cloudSignInStarted_->addSecs(
                                                             std::chrono::seconds(cloudSignInWindow).count());
    const std::optional<QString> token = cloudSignInToken(query);
    if (!expected || !token) {
        appLog(QStringLiteral("iPhone sync: ignored an iCloud sign-in that wasn't started here"));
        return;
    }
    cloudSignInStarted_.reset();
    cloudDatabase().signIn(*token);
    appLog(QStringLiteral("iPhone sync: signed in to iCloud"));
    if (phone.schedulePoll)
        phone.schedulePoll();
}

void AppDelegate::signOutOfCloud()
{
    cloudDatabase().signOut();
    status_->setCloudSignedIn(false);
    appLog(QStringLiteral("iPhone sync: signed out of iCloud"));
    if (phone.schedulePoll)
        phone.schedulePoll();
}

} // namespace mivo
