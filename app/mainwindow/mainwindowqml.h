#pragma once

class QQmlEngine;

namespace mivo {

// Makes the main window's views (import Mivo.MainWindow), the shell's views, the leagues pages
// and the look available in an engine.
void setUpMainWindowQml(QQmlEngine& engine);

} // namespace mivo
