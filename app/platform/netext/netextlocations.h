#pragma once

#include <QString>

// Where the stored filter configurations and the filter program's flow socket live. The
// application and the filter program both work these out, so they are one piece of code that
// both link. The choice depends on who runs the program, never on what it happens to be allowed
// to write, so that both sides always agree:
//  - the filter as a system service (root) keeps the configuration in
//    "/var/lib/mivo/netext" (root only) and listens on "/run/mivo/<id>.sock"; the application
//    loads and saves the configuration through that socket;
//  - a filter started by a user for that user keeps it in the user's XDG state folder and
//    listens in the user's runtime folder; the application writes the file itself.
namespace mivo {

// The service's folder and socket.
QString systemFilterConfigurationDirectory();
QString systemFilterSocketPath(const QString& extensionIdentifier);

// The folder of the stored filter configurations of a program run by this user:
// $MIVO_NETEXT_DIR when set, else the service's folder for root, else "mivo/netext" in the
// user's XDG state folder.
QString defaultFilterConfigurationDirectory();

// The socket of a filter program run by this user: $MIVO_FILTER_SOCKET when set, else the
// service's socket for root, else "<id>.sock" in $XDG_RUNTIME_DIR (or the temporary folder).
QString defaultFilterSocketPath(const QString& extensionIdentifier);

// The socket through which the application reaches the filter service: $MIVO_FILTER_SOCKET when
// set, else the service's socket.
QString filterServiceSocketPath(const QString& extensionIdentifier);

} // namespace mivo
