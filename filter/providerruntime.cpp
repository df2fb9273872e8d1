#include "filter/providerruntime.h"

#include "filter/conntrackverdicts.h"
#include "filter/filterlog.h"
#include "filter/servicenotify.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace mivo::filter {

namespace {

constexpr int installRetryMs = 5000;
// How often the main thread tells the queue's thread that it runs (it must within 30 s).
constexpr int mainThreadBeatMs = 5000;
// Rules that come back after the session are looked for at most this often.
constexpr int strayCheckMs = 1000;

} // namespace

ProviderRuntime::ProviderRuntime(RuntimeOptions options, FilterDataProvider::SecondsClock clock,
                                 QObject* parent)
    : QObject(parent), options_(std::move(options)), clock_(std::move(clock)), provider_(clock_),
      file_(configurationFile()), watcher_(options_.configurationDirectory, configurationFile())
{
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, [this] { updateRules(); });
    checkTimer_.setInterval(options_.ruleCheckMs);
    connect(&checkTimer_, &QTimer::timeout, this, [this] { updateRules(); });
    pool_.setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
    // The rule set this runtime applies: every outbound flow goes to the provider; there is
    // nothing to install beyond that for the socket flow source.
    provider_.applySettings = [](const FilterSettings&, FilterDataProvider::SettingsCompletion done) {
        done(std::nullopt);
    };
    watcher_.onChange = [this] { reload(); };
}

ProviderRuntime::~ProviderRuntime()
{
    stop();
}

QString ProviderRuntime::configurationFile() const
{
    return options_.configurationDirectory + QLatin1Char('/') + options_.identifier
           + QStringLiteral(".json");
}

void ProviderRuntime::reload()
{
    provider_.setFilterConfiguration(readStoredConfiguration(configurationFile()));
    updateRules();
}

double ProviderRuntime::nowSeconds() const
{
    return clock_ ? clock_() : FilterDataProvider::systemSeconds();
}

QString ProviderRuntime::kernelProblem() const
{
    if (!options_.kernel)
        return QStringLiteral("the filter program runs without its kernel flow source (it is not "
                              "the system service run by root), so no connection of this machine is filtered");
    if (!rulesError_.isEmpty())
        return QStringLiteral("the queue rules cannot be installed, so no connection of this machine "
                              "is filtered: ") + rulesError_;
    return {};
}

bool ProviderRuntime::installRules()
{
    const bool installed = rules_->install();
    const QString error = installed ? QString() : rules_->lastError();
    const bool newError = !installed && error != rulesError_;
    rulesError_ = error;
    if (server_)
        server_->setKernelProblem(kernelProblem());
    if (newError)
        qCCritical(filterLog, "queue rules could not be installed, connections are not filtered: %s",
                   qUtf8Printable(error));
    return installed;
}

void ProviderRuntime::forgetVerdicts()
{
    // The connections open since an earlier session (or configuration) carry its verdicts in their
    // labels and marks, which outlive the rules: the allowed ones taken off, each of them is decided
    // anew at its next packet, by this configuration (a refused one stays refused).
    verdictDomains_ = provider_.blockingDomains();
    QString error;
    const int forgotten = forgetConnectionVerdicts(&error);
    if (forgotten < 0)
        qCWarning(filterLog, "the verdicts of connections decided before could not be taken off: %s",
                  qUtf8Printable(error));
    else if (forgotten > 0)
        qCInfo(filterLog, "verdicts of %d connections allowed before taken off; each is decided again",
               forgotten);
}

void ProviderRuntime::wakeAt(double seconds)
{
    if (wallTimer_ < 0)
        return;
    itimerspec when{};
    if (seconds > 0) {
        // The end as this machine's wall clock has it (the same instant unless a clock was given).
        const double wall = FilterDataProvider::systemSeconds() + (seconds - nowSeconds());
        const double at = std::clamp(wall, 1.0, 4.0e9);
        when.it_value.tv_sec = time_t(at);
        when.it_value.tv_nsec = long((at - double(time_t(at))) * 1e9);
    }
    ::timerfd_settime(wallTimer_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr);
}

void ProviderRuntime::updateRules()
{
    retryTimer_.stop();
    if (!rules_ || !running_) {
        checkTimer_.stop();
        wakeAt(0);
        return;
    }
    const double now = nowSeconds();
    const bool blocking = provider_.blockingAt(now);
    if (blocking && !rules_->installed()) {
        // Before the rules are in place: nothing keeps a verdict while there are none, and once
        // they are, every allowed verdict kept is this configuration's.
        forgetVerdicts();
        installRules();
    } else if (blocking) {
        const QueueRules::State state = rules_->state();
        if (state != QueueRules::State::Unknown && !uncheckedError_.isEmpty()) {
            uncheckedError_.clear();
            qCInfo(filterLog, "queue rules can be checked again");
        }
        switch (state) {
        case QueueRules::State::Intact:
            break;
        case QueueRules::State::Unknown:
            // Left as they are: a failed look is no sign that they have gone. Said once.
            if (uncheckedError_.isEmpty()) {
                uncheckedError_ = rules_->checkError();
                qCWarning(filterLog, "queue rules cannot be checked, left as they are: %s",
                          qUtf8Printable(uncheckedError_));
            }
            break;
        case QueueRules::State::Gone:
            if (installRules())
                qCWarning(filterLog, "queue rules had gone (removed by another program); installed them again");
            else
                qCWarning(filterLog, "queue rules had gone (removed by another program); they could not be "
                                     "installed again");
            break;
        case QueueRules::State::Moved:
            if (rules_->moveToTop() || installRules())
                qCWarning(filterLog, "queue rules had been moved down (another program put rules above them); "
                                     "put them back on top");
            else
                qCWarning(filterLog, "queue rules had been moved down (another program put rules above them); "
                                     "they could not be put back on top");
            break;
        }
        // Another configuration: the allowed verdicts kept on the connections were made for the last.
        if (rules_->installed() && verdictDomains_ && provider_.blockingDomains()
            && verdictDomains_->domains() != provider_.blockingDomains()->domains())
            forgetVerdicts();
    } else if (rules_->installed()) {
        rules_->remove();
        uncheckedError_.clear();
        verdictDomains_.reset();
    }
    // While the rules are not in place, a packet in the queue means that another program
    // restored them.
    if (kernel_)
        kernel_->expectPackets(rules_->installed());
    if (!blocking) {
        checkTimer_.stop();
        wakeAt(0);
        return;
    }
    // Wakes just after the end by the wall clock; rules that could not be installed are tried
    // again soon, installed ones are checked now and then.
    wakeAt(provider_.endsAt() + 0.02);
    if (rules_->installed()) {
        if (!checkTimer_.isActive())
            checkTimer_.start();
    } else {
        checkTimer_.stop();
        retryTimer_.start(installRetryMs);
    }
}

void ProviderRuntime::removeStrayRules()
{
    if (!running_ || !rules_ || rules_->installed())
        return;
    if (rules_->remove())
        qCWarning(filterLog, "queue rules had come back after the session (restored by another program); "
                             "removed them");
    // Looked at again on the next packet, a moment later at the soonest.
    QTimer::singleShot(strayCheckMs, this, [this] {
        if (running_ && rules_ && kernel_ && !rules_->installed())
            kernel_->expectPackets(false);
    });
}

std::optional<QString> ProviderRuntime::start()
{
    if (running_)
        return std::nullopt;
    // The folder may not exist before the application's first save; watching it needs it.
    QDir().mkpath(options_.configurationDirectory);
    // Run by root, the program owns the folder: no other user reads or changes it.
    if (::geteuid() == 0)
        ::chmod(QFile::encodeName(options_.configurationDirectory).constData(), 0700);
    provider_.setFilterConfiguration(readStoredConfiguration(configurationFile()));
    server_ = std::make_unique<FlowServer>(provider_, pool_);
    server_->setConfigurationFile(&file_);
    server_->setKernelProblem(kernelProblem());
    if (options_.ownerUid >= 0)
        server_->setOwner(uid_t(options_.ownerUid));
    if (auto error = server_->listen(options_.socketPath)) {
        server_.reset();
        return error;
    }
    if (options_.kernel) {
        rules_ = std::make_unique<QueueRules>(options_.queueNumber);
        // Rules left behind by a run that crashed go before anything else.
        rules_->remove();
        kernel_ = std::make_unique<KernelFlowSource>(provider_, options_.queueNumber, clock_);
        kernel_->onStrayPacket = [this] {
            QMetaObject::invokeMethod(this, [this] { removeStrayRules(); }, Qt::QueuedConnection);
        };
        const auto watchdog = serviceWatchdogInterval();
        if (watchdog) {
            // The queue's thread tells the service manager that all is well while this thread
            // beats: a hang of either gets the program restarted.
            kernel_->setWatchdog(*watchdog);
            heartbeat_.setInterval(mainThreadBeatMs);
            connect(&heartbeat_, &QTimer::timeout, this, [this] {
                if (kernel_)
                    kernel_->beat();
            });
        }
        if (auto error = kernel_->start()) {
            kernel_.reset();
            rules_.reset();
            server_.reset();
            return error;
        }
        if (watchdog)
            heartbeat_.start();
        wallTimer_ = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        if (wallTimer_ >= 0) {
            wallNotifier_ = std::make_unique<QSocketNotifier>(wallTimer_, QSocketNotifier::Read);
            connect(wallNotifier_.get(), &QSocketNotifier::activated, this, [this] {
                uint64_t expirations = 0;
                // ECANCELED: the clock was set; either way the rules are looked at again.
                [[maybe_unused]] const ssize_t got = ::read(wallTimer_, &expirations, sizeof expirations);
                updateRules();
            });
        }
        // Whether the rules can be installed at all is known before the first session needs them.
        if (!provider_.blockingAt(nowSeconds()) && !rules_->probe()) {
            rulesError_ = rules_->lastError();
            server_->setKernelProblem(kernelProblem());
            qCCritical(filterLog, "queue rules could not be installed, connections are not filtered: %s",
                       qUtf8Printable(rulesError_));
        }
    }
    watcher_.start();
    // Changes between the first read and the start of the watch are not lost.
    provider_.setFilterConfiguration(readStoredConfiguration(configurationFile()));
    provider_.startFilter({});
    running_ = true;
    updateRules();
    notifyServiceManager("READY=1");
    return std::nullopt;
}

void ProviderRuntime::stop(qint64 reason)
{
    if (!running_)
        return;
    running_ = false;
    retryTimer_.stop();
    checkTimer_.stop();
    heartbeat_.stop();
    wallNotifier_.reset();
    if (wallTimer_ >= 0)
        ::close(wallTimer_);
    wallTimer_ = -1;
    // The rules go first: packets pass from then on, whatever the queue does.
    if (rules_)
        rules_->remove();
    rules_.reset();
    kernel_.reset();
    server_.reset();
    provider_.stopFilter(reason, {});
}

} // namespace mivo::filter
