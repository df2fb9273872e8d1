#pragma once

#include "filter/configurationstore.h"
#include "filter/filterdataprovider.h"
#include "filter/flowserver.h"
#include "filter/kernelflowsource.h"
#include "filter/queuerules.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <optional>

namespace mivo::filter {

// Where the filter program finds its configuration and takes its flows.
struct RuntimeOptions {
    QString identifier = QStringLiteral("com.dorvanest.mivo.filter");
    // The folder of stored filter configurations; the file is "<identifier>.json" in it.
    QString configurationDirectory;
    // The local socket of the flow source.
    QString socketPath;
    // Besides root and this program's own user, the one user whose programs may use the
    // socket (the user who activated the filter); -1 for none.
    qint64 ownerUid = -1;
    // Whether the kernel flow source runs: the queue rules are installed while a configuration
    // blocks, and the queue's packets are decided.
    bool kernel = false;
    uint16_t queueNumber = 19785;
    // While the rules are installed, how often they are checked (a firewall reload removes
    // them, another program's rules may push them down; they are put back on top).
    int ruleCheckMs = 5000;
};

// Hosts the one FilterDataProvider as the system would: hands it the stored configuration and
// every change of it, applies its settings, starts and stops it, and feeds it the flows of the
// flow source. Lives on the main thread; flows are decided on the runtime's thread pool.
class ProviderRuntime final : public QObject {
public:
    explicit ProviderRuntime(RuntimeOptions options, FilterDataProvider::SecondsClock clock = {},
                             QObject* parent = nullptr);
    ~ProviderRuntime() override;

    // Starts the provider and the flow source. Returns an error text when the flow source cannot
    // listen; the provider then stays stopped.
    std::optional<QString> start();
    // Stops the flow source and the provider (reason 0: the filter was stopped on request).
    void stop(qint64 reason = 0);

    FilterDataProvider& provider() { return provider_; }
    QString configurationFile() const;

    // Whether the queue rules are in place (always false without the kernel source).
    bool queueRulesInstalled() const { return rules_ && rules_->installed(); }
    // Why the program does not decide the machine's connections, in one line; empty when it
    // does (the kernel source runs and its rules could be installed when last tried).
    QString kernelProblem() const;

private:
    void reload();
    // Installs the queue rules while the configuration blocks, removes them otherwise, and wakes
    // up again at the end time.
    void updateRules();
    // Wakes updateRules() at a wall-clock instant (seconds since 1970): a suspended machine
    // that wakes after it removes the rules at once.
    void wakeAt(double seconds);
    bool installRules();
    // Takes the allowed verdicts kept on the connections tracked so far off them (see
    // forgetConnectionVerdicts).
    void forgetVerdicts();
    // Removes the rules that came back while none should be there (another program restored
    // them after the session ended).
    void removeStrayRules();
    double nowSeconds() const;

    RuntimeOptions options_;
    FilterDataProvider::SecondsClock clock_;
    FilterDataProvider provider_;
    QThreadPool pool_;
    ConfigurationFile file_;
    ConfigurationWatcher watcher_;
    std::unique_ptr<FlowServer> server_;
    std::unique_ptr<KernelFlowSource> kernel_;
    std::unique_ptr<QueueRules> rules_;
    QTimer retryTimer_;
    QTimer checkTimer_;
    int wallTimer_ = -1;
    std::unique_ptr<QSocketNotifier> wallNotifier_;
    QTimer heartbeat_;
    QString rulesError_;
    // Why the rules could not be checked last time, as said in the log; empty when they could.
    QString uncheckedError_;
    // The blocked domains whose allowed verdicts the connections may carry; none while no rules are in place.
    std::shared_ptr<const DomainList> verdictDomains_;
    bool running_ = false;
};

} // namespace mivo::filter
