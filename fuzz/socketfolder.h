#pragma once

#include <QDir>
#include <QFile>
#include <QString>

// The template of a temporary folder for the local sockets of a target: a socket's path, with its
// terminating zero, must fit in 108 bytes (sun_path), so the folder is made in $TMPDIR only when
// that is short enough for a socket name of up to 16 bytes in it, and in /tmp otherwise.
inline QString socketFolderTemplate()
{
    const QString suffix = QStringLiteral("/mivo-fuzz-XXXXXX");
    const QString base = QDir::tempPath();
    const qsizetype longest = QFile::encodeName(base + suffix).size() + 1 + 16 + 1;
    return (longest <= 108 ? base : QStringLiteral("/tmp")) + suffix;
}
