#include "leagues/leaguesqml.h"

#include "shell/look/qmlsetup.h"

extern void qml_register_types_Mivo_Leagues();

namespace mivo {

void setUpLeaguesQml(QQmlEngine& engine)
{
    // Keeps the module's type registration in the link (static library, no plugin).
    volatile auto keep = &qml_register_types_Mivo_Leagues;
    (void)keep;
    setUpLook(engine);
}

} // namespace mivo
