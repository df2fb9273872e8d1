#include "filter/providerruntime.h"

#include "filter/filterlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace mivo::filter {

namespace {

constexpr int installRetryMs = 5000;

} // namespace

ProviderRuntime::ProviderRuntime(RuntimeOptions options, FilterDataProvider::SecondsClock clock,
                                 QObject* parent)
    : QObject(parent), options_(std::move(options)), clock_(std::move(clock)), provider_(clock_),
      file_(configurationFile()), watcher_(options_.configurationDirectory, configurationFile())
{
    endTimer_.setSingleShot(true);
    connect(&endTimer_, &QTimer::timeout, this, [this] { updateRules(); });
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

void ProviderRuntime::updateRules()
{
    endTimer_.stop();
    if (!rules_ || !running_)
        return;
    const double now = nowSeconds();
    const bool blocking = provider_.blockingAt(now);
    if (blocking && !rules_->installed())
        rules_->install();
    else if (!blocking && rules_->installed())
        rules_->remove();
    if (blocking) {
        // Wakes just after the end; a far end is looked at again within the hour, and rules
        // that could not be installed are tried again soon.
        const double milliseconds = (provider_.endsAt() - now) * 1000.0 + 20.0;
        const double limit = rules_->installed() ? 3600.0 * 1000.0 : double(installRetryMs);
        endTimer_.start(int(std::clamp(milliseconds, 0.0, limit)));
    }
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
        if (auto error = kernel_->start()) {
            kernel_.reset();
            rules_.reset();
            server_.reset();
            return error;
        }
    }
    watcher_.start();
    // Changes between the first read and the start of the watch are not lost.
    provider_.setFilterConfiguration(readStoredConfiguration(configurationFile()));
    provider_.startFilter({});
    running_ = true;
    updateRules();
    return std::nullopt;
}

void ProviderRuntime::stop(qint64 reason)
{
    if (!running_)
        return;
    running_ = false;
    endTimer_.stop();
    // The rules go first: packets pass from then on, whatever the queue does.
    if (rules_)
        rules_->remove();
    rules_.reset();
    kernel_.reset();
    server_.reset();
    provider_.stopFilter(reason, {});
}

} // namespace mivo::filter
