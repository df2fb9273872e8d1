// The content-filter program com.dorvanest.mivo.filter: decides every new outgoing flow from the
// filter configuration that the application stores, until it is told to stop.
//
// Options (environment variables in brackets):
//   --config-dir <folder>  the folder of stored filter configurations [MIVO_NETEXT_DIR]
//   --socket <path>        the local socket of the flow source [MIVO_FILTER_SOCKET]
//   --identifier <id>      the extension identifier, naming the configuration file
#include "filter/filterlog.h"
#include "filter/providerruntime.h"
#include "platform/netext/netextlocations.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the main loop picks the byte up.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("com.dorvanest.mivo.filter"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Mivo content filter"));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config-dir"),
                                          QStringLiteral("Folder of the stored filter configuration."),
                                          QStringLiteral("folder"));
    const QCommandLineOption socketOption(QStringLiteral("socket"),
                                          QStringLiteral("Local socket of the flow source."),
                                          QStringLiteral("path"));
    const QCommandLineOption identifierOption(QStringLiteral("identifier"),
                                              QStringLiteral("Extension identifier."),
                                              QStringLiteral("id"));
    parser.addOptions({configOption, socketOption, identifierOption});
    parser.process(app);

    mivo::filter::RuntimeOptions options;
    if (parser.isSet(identifierOption))
        options.identifier = parser.value(identifierOption);
    options.configurationDirectory = parser.isSet(configOption)
                                         ? parser.value(configOption)
                                         : mivo::defaultFilterConfigurationDirectory();
    options.socketPath = parser.isSet(socketOption)
                             ? parser.value(socketOption)
                             : mivo::defaultFilterSocketPath(options.identifier);

    mivo::filter::ProviderRuntime runtime(options);

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
        runtime.stop(0);
        QCoreApplication::quit();
    });
    // A client that goes away while it is being answered must not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    if (auto error = runtime.start()) {
        qCCritical(filterLog, "%s", qUtf8Printable(*error));
        return 1;
    }
    qCInfo(filterLog, "flows on %s, configuration %s", qUtf8Printable(options.socketPath),
           qUtf8Printable(runtime.configurationFile()));
    return app.exec();
}
