#pragma once

class QQmlEngine;

namespace mivo {

// Keeps the main window's views (import Mivo.MainWindow) in the link. They import the leagues
// pages (Mivo.Leagues) and show the panel's view (Mivo.Panel): an engine showing them sets those up
// too (the application does all in setUpApplicationQml).
void setUpMainWindowQml(QQmlEngine& engine);

} // namespace mivo
