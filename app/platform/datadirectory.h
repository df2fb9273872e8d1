#pragma once

#include <QString>

namespace mivo {

// The data folder: "Mivo" inside the user's XDG data home (~/.local/share/Mivo). Worked out and
// created (with missing parents) on the first call, from any thread; a failure to create it is
// ignored, so later reads find nothing and writes are lost.
QString dataDirectory();

// The path of a file directly inside the data folder.
QString dataFilePath(const QString& fileName);

} // namespace mivo
