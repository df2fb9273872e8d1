#pragma once

#include "platform/linux/filefiltermanager.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mivo {

// The application's filter manager on Linux. While the filter runs as the system service (its
// socket exists), the service owns the stored configuration: loading and saving are the "load"
// and "save <document>" requests on the service's socket, which admits only root and the user
// who activated the filter. Without the service, the configuration is this user's own file
// (FileFilterManager), which a filter program started for this user reads. Every load also asks
// the running filter (the service, else the user's own program) whether it decides the machine's
// connections ("status"), for notFilteringReason and noFilterAnswered. Only a program of root
// or of this user is believed or sent anything: the user's socket may lie in a folder every user
// may write (the temporary folder, without XDG_RUNTIME_DIR), so a request finds out who listens
// (SO_PEERCRED) first. Another user's program fails a load or save, and makes notFilteringReason say so.
class ServiceFilterManager final : public FilterManager {
public:
    ServiceFilterManager(QString socketPath, QString fallbackDirectory, QString extensionIdentifier,
                         QString userSocketPath = {});

    void loadFromPreferences(Completion completion) override;
    void saveToPreferences(Completion completion) override;

    // Whether the next load or save goes to the service.
    bool usesService() const;

    // How long a request waits for the service's answer.
    static constexpr int answerTimeoutMs = 5000;
    // How long a load waits for the filter's status; a filter that does not answer tells nothing.
    static constexpr int statusTimeoutMs = 1000;

private:
    using Answer = std::function<void(const std::optional<QByteArray>& answer, const QString& error)>;
    void request(const QString& path, const QByteArray& line, Answer done,
                 int timeoutMs = answerTimeoutMs);
    // Asks the running filter for its status, sets notFilteringReason and noFilterAnswered, then completes.
    void finishLoad(const std::optional<PlatformError>& error, const Completion& completion);

    QString socketPath_;
    QString userSocketPath_;
    FileFilterManager file_;
    // Requests and completions are delivered through it, so none runs once the manager is gone.
    QObject context_;
};

} // namespace mivo
