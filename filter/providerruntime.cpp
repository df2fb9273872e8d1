#include "filter/providerruntime.h"

#include "filter/filterlog.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace mivo::filter {

ProviderRuntime::ProviderRuntime(RuntimeOptions options, FilterDataProvider::SecondsClock clock,
                                 QObject* parent)
    : QObject(parent), options_(std::move(options)), provider_(std::move(clock)),
      watcher_(options_.configurationDirectory, configurationFile())
{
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
}

std::optional<QString> ProviderRuntime::start()
{
    if (running_)
        return std::nullopt;
    // The folder may not exist before the application's first save; watching it needs it.
    QDir().mkpath(options_.configurationDirectory);
    provider_.setFilterConfiguration(readStoredConfiguration(configurationFile()));
    server_ = std::make_unique<FlowServer>(provider_, pool_);
    if (auto error = server_->listen(options_.socketPath)) {
        server_.reset();
        return error;
    }
    watcher_.start();
    // Changes between the first read and the start of the watch are not lost.
    reload();
    provider_.startFilter({});
    running_ = true;
    return std::nullopt;
}

void ProviderRuntime::stop(qint64 reason)
{
    if (!running_)
        return;
    running_ = false;
    server_.reset();
    provider_.stopFilter(reason, {});
}

} // namespace mivo::filter
