#include "mainwindow/mainwindowqml.h"

extern void qml_register_types_Mivo_MainWindow();

namespace mivo {

void setUpMainWindowQml(QQmlEngine& engine)
{
    // Keeps the module's type registration in the link (static library, no plugin).
    volatile auto keep = &qml_register_types_Mivo_MainWindow;
    (void)keep;
    (void)engine;
}

} // namespace mivo
