#include "mainwindow/mainwindowqml.h"

#include "leagues/leaguesqml.h"
#include "shell/shellqml.h"

extern void qml_register_types_Mivo_MainWindow();

namespace mivo {

void setUpMainWindowQml(QQmlEngine& engine)
{
    // Keeps the module's type registration in the link (static library, no plugin).
    volatile auto keep = &qml_register_types_Mivo_MainWindow;
    (void)keep;
    setUpShellQml(engine);
    // The leagues section's page.
    setUpLeaguesQml(engine);
}

} // namespace mivo
