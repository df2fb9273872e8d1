#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>

namespace mivo::test {

// Makes a local server stand in for a running filter program: it answers every "status"
// request with `answer` (a filter that filters, unless told otherwise), after `delayMs` (a busy
// filter), and nothing else.
inline void answerStatus(QLocalServer& server, const QByteArray& answer = "status filtering\n", int delayMs = 0)
{
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, answer, delayMs] {
        while (QLocalSocket* client = server.nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::readyRead, client, [client, answer, delayMs] {
                if (!client->canReadLine() || client->readLine() != "status\n")
                    return;
                QTimer::singleShot(delayMs, client, [client, answer] { client->write(answer); });
            });
        }
    });
}

} // namespace mivo::test
