// The content-filter program com.dorvanest.mivo.filter: decides every new outgoing flow from the
// filter configuration that the application stores, until it is told to stop.
//
// Options (environment variables in brackets):
//   --config-dir <folder>  the folder of stored filter configurations [MIVO_NETEXT_DIR]
//   --socket <path>        the local socket of the flow source [MIVO_FILTER_SOCKET]
//   --identifier <id>      the extension identifier, naming the configuration file
//   --kernel               also decide the machine's connections through a netfilter queue
//                          (needs the network administration capability; the system service)
//   --queue <number>       the netfilter queue's number (default 19785)
//   --owner <uid>          the user, besides root, whose programs may use the socket
//                          [MIVO_FILTER_OWNER]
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
    const QCommandLineOption kernelOption(QStringLiteral("kernel"),
                                          QStringLiteral("Decide the machine's connections through a netfilter queue."));
    const QCommandLineOption queueOption(QStringLiteral("queue"),
                                         QStringLiteral("Number of the netfilter queue."),
                                         QStringLiteral("number"));
    const QCommandLineOption ownerOption(QStringLiteral("owner"),
                                         QStringLiteral("User id allowed on the socket besides root."),
                                         QStringLiteral("uid"));
    parser.addOptions({configOption, socketOption, identifierOption, kernelOption, queueOption,
                       ownerOption});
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

    options.kernel = parser.isSet(kernelOption);
    if (parser.isSet(queueOption)) {
        bool ok = false;
        const uint queue = parser.value(queueOption).toUInt(&ok);
        if (!ok || queue > 65535) {
            qCCritical(filterLog, "bad queue number %s", qUtf8Printable(parser.value(queueOption)));
            return 2;
        }
        options.queueNumber = uint16_t(queue);
    }
    const QString owner = parser.isSet(ownerOption) ? parser.value(ownerOption)
                                                    : qEnvironmentVariable("MIVO_FILTER_OWNER");
    if (!owner.isEmpty()) {
        bool ok = false;
        const uint uid = owner.toUInt(&ok);
        if (!ok) {
            qCCritical(filterLog, "bad owner %s", qUtf8Printable(owner));
            return 2;
        }
        options.ownerUid = uid;
    }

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
