#pragma once

#include "platform/netext/netextlocations.h"
#include "platform/systemextensionmanager.h"

#include <QString>
#include <QStringList>

namespace mivo {

// Activation of the content-filter extension on Linux: the filter program that ships in the
// bundle must be present and running. A request
//   1. fails with "extension not found" (4) when the program is not in the bundle;
//   2. finishes with result 0 when a filter program already answers on its socket;
//   3. else, where systemd runs, starts the system unit "<identifier>.service"
//      (without asking for a password) and finishes once the program answers;
//   4. else (no systemd, no such unit, or not allowed to start it) starts the program directly,
//      detached, with the configuration folder and socket of this user, and finishes once it
//      answers; a program that cannot be started, or does not answer within 5 s, fails with
//      "unknown error" (1).
// The offer to replace an installed version is never made here: the program is run from the
// bundle, so the running version is the bundled one.
class LinuxSystemExtensionManager final : public SystemExtensionManager {
public:
    void submitActivationRequest(const QString& extensionIdentifier,
                                 std::weak_ptr<SystemExtensionRequestDelegate> delegate) override;
};

// Where the filter program of the bundle lives: $MIVO_FILTER_PROGRAM when set, else the first
// that exists of "<bundle>/Contents/Library/SystemExtensions/<id>" and "<id>" next to this
// program. Empty when none exists.
QString bundledFilterProgram(const QString& extensionIdentifier);

// The sockets a running filter program may listen on, most likely first.
QStringList filterSocketCandidates(const QString& extensionIdentifier);

} // namespace mivo
