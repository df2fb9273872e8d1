#pragma once

#include "platform/processrunner.h"

#include <QtGlobal>

namespace mivo {

// Runs programs with QProcess and signals processes with kill(2).
class QProcessRunner final : public ProcessRunner {
public:
    ProcessResult run(const QString& program, const QStringList& arguments,
                      bool forwardStandardError = false) override;
    bool startDetached(const QString& program, const QStringList& arguments) override;
    bool terminateProcess(qint64 processIdentifier) override;
};

QProcessRunner& qProcessRunner();

// Whether the process exists and belongs to the user running this program (its /proc entry is
// owned by this user's real user id).
bool isOwnUsersProcess(qint64 processIdentifier);
// Sends the signal to the process when it is one of this user's. Returns whether it was sent.
bool signalOwnProcess(qint64 processIdentifier, int signal);

} // namespace mivo
