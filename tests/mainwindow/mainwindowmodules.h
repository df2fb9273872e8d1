#pragma once

// The QML modules the main window's views need in an engine: the look, the setup's and the
// panel's views, the leagues pages and the main window's own.

#include "leagues/leaguesqml.h"
#include "look/qmlsetup.h"
#include "mainwindow/mainwindowqml.h"
#include "panel/panelqml.h"
#include "setup/setupqml.h"

namespace mivo::test {

inline void setUpMainWindowModules(QQmlEngine& engine)
{
    setUpLook(engine);
    setUpSetupQml(engine);
    setUpPanelQml(engine);
    setUpLeaguesQml(engine);
    setUpMainWindowQml(engine);
}

} // namespace mivo::test
