#pragma once

#include "platform/scheduler.h"
#include "platform/serialqueue.h"
#include "platform/workspace.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

namespace mivo {

// During a session, sends every open Chrome tab of a blocked site to the local blocked page once a
// second, and returns such tabs to their sites afterwards. Chrome is only ever asked while it is
// running. The scripts run on the serial queue "mivo.browserguard"; everything else on the main
// thread.
class BrowserGuard final {
public:
    // The bundle identifier of the guarded browser.
    static constexpr char kChromeBundleIdentifier[] = "com.google.Chrome";

    explicit BrowserGuard(Workspace& workspace = mivo::workspace());
    // Finishes the work already queued.
    ~BrowserGuard();
    BrowserGuard(const BrowserGuard&) = delete;
    BrowserGuard& operator=(const BrowserGuard&) = delete;

    // Receives the host (without a leading "www.") of each redirected tab, on the main thread.
    std::function<void(const QString& host)> onTemptation;

    // Guards the tabs against these (normalised) domains: a tick at once, then one every second.
    void start(const QStringList& domains);
    // Stops the ticks and forgets the domains. A scan already queued still finishes.
    void stop();
    // Returns the tabs that are on the blocked page to their sites (asynchronous).
    void restore();

    // Ends the browsers' network-service processes (see chromescripting.h).
    static void restartNetworkProcesses();

    // The address of the blocked page followed by "#".
    static QString blockedPagePrefix();
    // The text with every character except Unicode letters, marks and digits replaced by "%" and
    // two upper-case hexadecimal digits per UTF-8 byte.
    static QString percentEncoded(const QString& text);
    // Undoes percentEncoded (any "%XX" escapes); none when an escape is malformed or the bytes
    // are not UTF-8.
    static std::optional<QString> percentDecoded(const QString& text);

    bool isBusy() const { return busy_; }
    const QStringList& domains() const { return domains_; }
    // Waits until the queued scans and restores have run (their main-thread replies are then
    // posted but not yet delivered). For tests and orderly shutdown.
    void drain();

private:
    void tick();
    void scan(const QString& prefix, const QStringList& domains);
    void restoreBody(const QString& prefix);
    bool chromeRunning();
    void onMain(std::function<void()> work);

    Workspace& workspace_;
    QStringList domains_;
    std::unique_ptr<TimerHandle> timer_;
    bool busy_ = false;
    // Touched only on the queue.
    QHash<QString, std::pair<QString, QDateTime>> recent_;
    bool warned_ = false;
    // Receives the replies of the queue on the main thread; they die with the guard.
    std::unique_ptr<QObject> context_;
    // Last, so that it is joined before the state its work uses goes away.
    SerialQueue q_{"mivo.browserguard"};
};

} // namespace mivo
