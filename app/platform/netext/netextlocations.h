#pragma once

#include <QString>

// Where the stored filter configurations and the filter program's flow socket live. The
// application and the filter program both work these out, so they are one piece of code that
// both link.
namespace mivo {

// The folder of the stored filter configurations: $MIVO_NETEXT_DIR when set, else
// "/var/lib/mivo/netext" when this user may write there (or create it), else "mivo/netext" in the
// user's XDG state folder.
QString defaultFilterConfigurationDirectory();

// The socket of the filter program: $MIVO_FILTER_SOCKET when set, else "/run/mivo/<id>.sock"
// when this user may create it, else "<id>.sock" in $XDG_RUNTIME_DIR (or the temporary folder).
QString defaultFilterSocketPath(const QString& extensionIdentifier);

} // namespace mivo
