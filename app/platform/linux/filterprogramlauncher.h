#pragma once

#include "platform/netext/netextlocations.h"
#include "platform/systemextensionmanager.h"

#include <QString>
#include <QStringList>

namespace mivo {

// What activation looks at and runs; the defaults are the system's, tests point them elsewhere.
struct FilterActivationEnvironment {
    QString systemctl = QStringLiteral("systemctl");
    QString pkexec = QStringLiteral("pkexec");
    // Where the service's unit is installed, and the folder that exists while systemd runs.
    QString unitDirectory = QStringLiteral("/etc/systemd/system");
    QString systemdRunDirectory = QStringLiteral("/run/systemd/system");
    bool root = false;
    // How long the program may take to answer on its socket once started (and, once it runs,
    // leave a question unanswered before it counts as not answering).
    int answerTimeoutMs = 5000;
    // How long a program this process started may stay silent before it is ended and started
    // again: as long as the program's own main thread may be held up by iptables.
    int silentEndMs = 30000;

    static FilterActivationEnvironment system();
};

// Activation of the content-filter extension on Linux: the filter program that ships in the
// bundle must be present and running, as the system service "<identifier>.service" where
// systemd runs. A request
//   1. fails with "extension not found" (4) when the program is not in the bundle;
//   2. finishes with result 0 when a filter program already answers on its socket that it
//      filters ("status filtering"); only a program of root or of this user counts (another user's fails the request with "unknown error"),
//      and of the programs this application starts itself (all without systemd, else those on
//      this user's own socket) only the bundle's: one of an older install (its file replaced or
//      deleted since it started, or another bundle's) is ended and the request starts over. A
//      program that does not answer (one that is ending, as the program of a copy of this
//      application that has just ended does, or one that is busy, also one whose queue of
//      waiting connections is full) is asked again until it answers; once it has ended the
//      request starts over; it is never ended here, and no program is started beside it. Without
//      systemd, one that stays silent for the answer time fails the request and is watched (see
//      watchFilterProgram): its end brings this process's own program, and one this process
//      started is ended once it has been silent for silentEndMs;
//   3. where systemd runs and the unit is installed, starts it (without asking for a password)
//      and finishes once the program answers;
//   4. where systemd runs and the unit is missing (or may not be started by this user): root
//      installs and starts it with the bundle's "install-filter-service"; any other user is asked
//      for an administrator's approval through polkit (pkexec running that script), and the
//      delegate hears "needs user approval" while the prompt is open. A refused or dismissed
//      prompt fails with "authorization required" (13), no pkexec with the same;
//   5. without systemd, starts the program directly (with the kernel flow source when run by
//      root), with the configuration folder and socket of this user, as a child that ends with
//      this process; while this process runs, the program it finished with is watched: started
//      again whenever it ends, ended (and so started again) when it was started here and stops
//      answering (see watchFilterProgram), and the filter change handler hears of it;
// and fails with "unknown error" (1) when the program cannot be started or does not answer on
// its socket within 5 s, when the running program says that it decides none of the machine's
// connections ("status not filtering: <reason>": it runs without its kernel flow source, or its
// rules cannot be installed; the reason in the error's description), or answers anything but
// its status. The offer to replace an
// installed version is never made here: the program is run from the bundle, so the running
// version is the bundled one.
//
// Without systemd only root can run a filter that decides the machine's connections:
// activationPossible is false for any other user.
class LinuxSystemExtensionManager final : public SystemExtensionManager {
public:
    explicit LinuxSystemExtensionManager(FilterActivationEnvironment environment = FilterActivationEnvironment::system());

    void submitActivationRequest(const QString& extensionIdentifier,
                                 std::weak_ptr<SystemExtensionRequestDelegate> delegate) override;
    bool activationPossible() const override;
    void setFilterChangeHandler(std::function<void()> handler) override;

private:
    FilterActivationEnvironment environment_;
    std::function<void()> changed_;
};

// Where the filter program of the bundle lives: $MIVO_FILTER_PROGRAM when set, else the first
// that exists of "<bundle>/Contents/Library/SystemExtensions/<id>" and "<id>" next to this
// program. Empty when none exists.
QString bundledFilterProgram(const QString& extensionIdentifier);

// The bundle's script that installs and starts the filter service, next to its resources.
QString filterServiceInstaller(const QString& filterProgram);

// The sockets a running filter program may listen on, most likely first.
QStringList filterSocketCandidates(const QString& extensionIdentifier);

// How many times activation has looked for a filter program answering on its socket, in this
// process (for tests).
int filterSocketProbes();

} // namespace mivo
