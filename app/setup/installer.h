#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace mivo {

// Ends the running application: the default of the move's termination and of "Quit".
void quitApplication();

// Moves the running application into the Applications folder: an earlier copy at
// installedBundlePath() goes to the trash, the running bundle is copied there, the copy is started
// as a new instance, and once that start has completed (whatever its outcome) `terminate` runs on
// the main thread. Returns nothing when the copy was started, else the description of what failed
// (the running application keeps running; an earlier copy already in the trash stays there).
// The copy is made under a hidden temporary name next to the target and renamed into place only
// once complete, so a failed copy never leaves half a bundle behind; unfinished copies that an
// earlier move left (it crashed midway) are removed first. Paths are used as they are, never
// through a shell.
std::optional<QString> moveToApplications(std::function<void()> terminate = quitApplication);

// Unmounts and ejects every mounted volume under the user's removable-media folders that holds
// "Mivo.app" at its top level (the installer it came on), logging "ejected <path>" or
// "couldn't eject <path>: <error>" for each. Failures are only logged. Returns at once: the
// volumes are looked at and ejected one after the other on a thread of their own.
void ejectInstallerVolume();
// Waits up to `milliseconds` for the ejects started so far; whether they are all done.
bool waitForInstallerEjects(int milliseconds = 30000);

// Whether this user may put a bundle into the Applications folder (or make that folder). When not,
// the move is not tried and the alert names administratorMoveCommand().
bool mayChangeApplicationsFolder();
// The command that copies the running bundle into the Applications folder as an administrator,
// through polkit: "pkexec cp -R -T '<bundle>' '<Applications>/Mivo.app'" (paths in single quotes).
QString administratorMoveCommand();

// The state of the move-to-Applications window: its move action and the alert shown when a move
// failed. Main thread only.
class MoveToApplicationsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The move window's model is made by the application")
    // The alert's informative text while the "Couldn't move Mivo" alert is shown; else empty.
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)

public:
    static constexpr char kAlertTitle[] = "Couldn't move Mivo";

    explicit MoveToApplicationsModel(QObject* parent = nullptr);

    const QString& error() const { return error_; }
    void setError(const QString& error);
    void showFailure(const QString& description);
    // Shows the alert for a failed move with the failure's description: with failureText, or with
    // administratorFailureText when this user may not change the Applications folder.
    // The alert's informative text for a failure's description.
    static QString failureText(const QString& description);
    // The same when only an administrator may change the Applications folder: the command that
    // works instead of dragging.
    static QString administratorFailureText(const QString& description);

    // "Move to Applications" (also the Return key): calls `move` as it is stored now.
    Q_INVOKABLE void pressMove();
    // "Quit": calls `quit`.
    Q_INVOKABLE void pressQuit();
    // The alert's "OK".
    Q_INVOKABLE void dismissError();

    // The move; by default moveToApplications(), whose failure shows the alert.
    std::function<void()> move;
    // Ends the application; by default quitApplication().
    std::function<void()> quit;

signals:
    void errorChanged();

private:
    QString error_;
};

} // namespace mivo
