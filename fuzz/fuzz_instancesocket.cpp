// Fuzzes the instance channel's line reader through a real local socket: a client sends the input
// and goes away. Every complete "show" and "url …" line is handed on once, in order, and nothing
// else is; a line longer than the channel takes closes the connection, and what was handed on
// before is a prefix of that.
#include "platform/linux/localsocketchannel.h"
#include "socketfolder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QCoreApplication* application = nullptr;
QTemporaryDir* folder = nullptr;
mivo::LocalSocketChannel* channel = nullptr;
QStringList received;

// What a reader of the documented wire format hands on, and whether every line was short enough.
QStringList expected(const QByteArray& input, bool& allShort)
{
    QStringList requests;
    allShort = true;
    const QList<QByteArray> lines = input.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {  // the last piece has no line feed
        const QByteArray& line = lines[i];
        if (line.size() > mivo::LocalSocketChannel::maxLineBytes - 1) {
            allShort = false;
            break;
        }
        if (line == "show")
            requests << QStringLiteral("show");
        else if (line.startsWith("url "))
            requests << QStringLiteral("url ") + QString::fromUtf8(line.mid(4));
    }
    if (lines.last().size() > mivo::LocalSocketChannel::maxLineBytes - 1)
        allShort = false;
    return requests;
}

void spin(int ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    application = new QCoreApplication(*argc, *argv);
    // Removed at exit, with all that the runs left in it. Its sockets' paths fit the kernel's limit
    // however long $TMPDIR is.
    static QTemporaryDir made(socketFolderTemplate());
    folder = &made;
    channel = new mivo::LocalSocketChannel(folder->filePath(QStringLiteral("show")));
    channel->onShow = [] { received << QStringLiteral("show"); };
    channel->onURL = [](const QString& url) { received << QStringLiteral("url ") + url; };
    if (!channel->listen())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    // An odd first byte puts one line past the channel's limit into the input, at a place the
    // first byte picks.
    if (data[0] % 2 == 1) {
        const qsizetype at = (data[0] / 2) % (input.size() + 1);
        input.insert(at, QByteArray(mivo::LocalSocketChannel::maxLineBytes + 1, 'x'));
    }
    bool allShort = true;
    const QStringList wanted = expected(input, allShort);
    received.clear();

    QLocalSocket client;
    client.connectToServer(channel->path());
    QElapsedTimer timer;
    timer.start();
    while (client.state() != QLocalSocket::ConnectedState) {
        if (client.state() == QLocalSocket::UnconnectedState || timer.hasExpired(2000))
            std::abort();  // the channel stopped accepting
        spin(5);
    }
    client.write(input);
    timer.restart();
    // Until everything arrived; with an overlong line, until the channel closed the connection.
    while (allShort ? received.size() < wanted.size()
                    : client.state() != QLocalSocket::UnconnectedState) {
        if (timer.hasExpired(5000))
            std::abort();  // requests lost, or an overlong line that did not close the connection
        spin(5);
    }
    client.disconnectFromServer();
    for (int i = 0; i < 3; ++i)
        spin(1);

    if (received.size() > wanted.size() || wanted.mid(0, received.size()) != received)
        std::abort();
    if (allShort && received != wanted)
        std::abort();
    return 0;
}
