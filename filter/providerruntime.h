#pragma once

#include "filter/configurationstore.h"
#include "filter/filterdataprovider.h"
#include "filter/flowserver.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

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

private:
    void reload();

    RuntimeOptions options_;
    FilterDataProvider provider_;
    QThreadPool pool_;
    ConfigurationWatcher watcher_;
    std::unique_ptr<FlowServer> server_;
    bool running_ = false;
};

} // namespace mivo::filter
