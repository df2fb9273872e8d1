#include "leagues/leaguesqml.h"

extern void qml_register_types_Mivo_Leagues();

namespace mivo {

void setUpLeaguesQml(QQmlEngine& engine)
{
    // Keeps the module's type registration in the link (static library, no plugin).
    volatile auto keep = &qml_register_types_Mivo_Leagues;
    (void)keep;
    (void)engine;
}

} // namespace mivo
