// Fuzzes the filter's flow socket through a real local socket: a client sends the input (flow
// lines, "load", "save" and "status" requests) and reads the answers. Every line gets exactly one
// answer of the documented kinds, in order; what a saved configuration says is then applied to
// the provider; and once the client is gone the server holds nothing for it.
#include "filter/configurationstore.h"
#include "filter/filterdataprovider.h"
#include "filter/flowline.h"
#include "filter/flowserver.h"
#include "socketfolder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace mivo::filter;

namespace {

QCoreApplication* application = nullptr;
QTemporaryDir* folder = nullptr;
FilterDataProvider* provider = nullptr;
QThreadPool* pool = nullptr;
ConfigurationFile* file = nullptr;
FlowServer* server = nullptr;

void spin(int ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

bool knownAnswer(const QByteArray& answer)
{
    return answer == "allow" || answer == "drop" || answer == "saved" || answer.startsWith("error: ")
           || answer.startsWith("configuration ") || answer == "status filtering"
           || answer.startsWith("status not filtering: ");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    application = new QCoreApplication(*argc, *argv);
    // Removed at exit, with all that the runs left in it. Its sockets' paths fit the kernel's limit
    // however long $TMPDIR is.
    static QTemporaryDir made(socketFolderTemplate());
    folder = &made;
    // Blocks a few sites for a long while, so that flows are decided against a list.
    provider = new FilterDataProvider([] { return 1'780'000'000.0; });
    const QJsonObject vendor{{QStringLiteral("active"), true},
                             {QStringLiteral("endsAt"), 1'790'000'000.0},
                             {QStringLiteral("domains"),
                              QJsonArray{QStringLiteral("example.com"), QStringLiteral("youtube.com")}},
                             {QStringLiteral("sessionID"), QStringLiteral("FUZZ")}};
    provider->applyConfiguration(ProviderConfiguration{vendor});
    pool = new QThreadPool;
    pool->setMaxThreadCount(2);
    file = new ConfigurationFile(folder->filePath(QStringLiteral("filter.json")));
    server = new FlowServer(*provider, *pool);
    server->setConfigurationFile(file);
    if (server->listen(folder->filePath(QStringLiteral("flows"))))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    // An odd first byte makes the input long: its lines then run past the line limit.
    if (data[0] % 2 == 1 && !input.isEmpty()) {
        const qsizetype times = maxFlowLineLength / input.size() + 2;
        input = input.repeated(std::min<qsizetype>(times, 100));
    }
    const qsizetype lines = input.count('\n');
    (void)parseFlowLine(input.left(input.indexOf('\n')));

    QLocalSocket client;
    client.connectToServer(folder->filePath(QStringLiteral("flows")));
    QElapsedTimer timer;
    timer.start();
    while (client.state() != QLocalSocket::ConnectedState) {
        if (client.state() == QLocalSocket::UnconnectedState || timer.hasExpired(2000))
            std::abort();  // the server stopped accepting
        spin(5);
    }
    client.write(input);
    QList<QByteArray> answers;
    QByteArray pending;
    timer.restart();
    while (answers.size() < lines) {
        if (timer.hasExpired(10000) || client.state() != QLocalSocket::ConnectedState)
            std::abort();  // a line was never answered
        spin(5);
        pending += client.readAll();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            answers.append(pending.left(end));
            pending.remove(0, end + 1);
        }
    }
    if (answers.size() != lines || !pending.isEmpty())
        std::abort();
    for (const QByteArray& answer : answers) {
        if (!knownAnswer(answer))
            std::abort();
    }
    client.disconnectFromServer();
    timer.restart();
    while (server->heldBytes() != 0) {
        if (timer.hasExpired(5000))
            std::abort();  // the server keeps data of a client that left
        spin(5);
    }
    // The stored configuration, as the filter reads it after a save.
    provider->applyConfiguration(readStoredConfiguration(folder->filePath(QStringLiteral("filter.json"))));
    return 0;
}
