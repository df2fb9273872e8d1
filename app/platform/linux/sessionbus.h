#pragma once

namespace mivo {

// Whether the user's session bus can be found without starting one: its address is in the
// environment, or its socket is in the runtime folder. Without either, D-Bus would try to start a
// bus (a child process, each time it is asked), which never reaches the desktop's services.
bool sessionBusExpected();

} // namespace mivo
