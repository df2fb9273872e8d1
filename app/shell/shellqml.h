#pragma once

class QQmlEngine;

namespace mivo {

// Makes the shell's views (import Mivo.Shell) and the look available in an engine.
void setUpShellQml(QQmlEngine& engine);

} // namespace mivo
