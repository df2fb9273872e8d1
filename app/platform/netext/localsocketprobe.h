#pragma once

#include <QString>

#include <sys/types.h>

namespace mivo {

// What a connection attempt to the local (Unix domain) socket at a path finds, without waiting.
struct LocalSocketProbe {
    enum Kind {
        // No file, or a file that nobody listens on any more.
        nobody,
        // A program listens but takes no more connections now: its queue of waiting connections
        // is full (a busy or hung program). It is alive; who it is cannot be asked this way.
        busy,
        // A program listens and the connection was made: pid and uid are the listener's, as the
        // kernel recorded them when it began to listen.
        listening,
    } kind = nobody;
    pid_t pid = 0;
    uid_t uid = 0;
};

// Connects to the socket at path (and closes again at once). Never blocks.
LocalSocketProbe probeLocalSocket(const QString& path);

} // namespace mivo
