#pragma once

#include <QString>

namespace mivo {

// Text from outside (a server name, a session identifier, an answer) made safe for one log line:
// control characters (line feeds, escape sequences, C1 controls, the Unicode line and paragraph
// separators, and the bidirectional embeddings, overrides and isolates U+202A to U+202E and U+2066
// to U+2069) become "\xNN" or "\u{NNNN}", and a backslash becomes "\\", so no text can forge,
// break or reorder a line or drive the terminal that shows the log.
QString logSafe(const QString& text);

} // namespace mivo
