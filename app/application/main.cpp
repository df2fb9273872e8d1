// The program's start. It links only the platform layer and the status icon: it makes the
// application object, shows the always-running copy's tray icon, and only then loads the rest
// (the views, with Qt Quick and QML, and everything behind them), whose loading takes longer than
// all of this.
#include "application/commandline.h"
#include "application/earlyicon.h"
#include "platform/bundle.h"
#include "platform/quitsignals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>
#include <QTimer>

#include <dlfcn.h>

#include <memory>

namespace {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

using RunApplication = int (*)(QGuiApplication*, int, char**, mivo::StatusItem*, int);

} // namespace

int main(int argc, char* argv[])
{
    if (const auto status = mivo::answerCommandLine(argc, argv, MIVO_VERSION))
        return *status;
    // From here on SIGTERM, SIGHUP and SIGINT end the program as a quit does, once its event loop
    // reads them (the part loaded below watches for them): a running session is kept for the
    // next start. One that was ignored at start (SIGHUP under nohup) stays ignored, and a second
    // SIGTERM or SIGINT ends the program at once (a second SIGHUP does not: a closing terminal
    // sends two).
    const int quitSignals = mivo::catchQuitSignals();

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Snapshot runs need no desktop.
    if (arguments.contains(QStringLiteral("--snapshot")) && !hasDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!hasDisplay()) {
        QTextStream(stderr) << "Mivo needs a graphical session (DISPLAY or WAYLAND_DISPLAY is not set).\n";
        return 1;
    }

    // A bundle tried out where it was built (tests, development): taken as if it were this one.
    if (const QString bundle = qEnvironmentVariable("MIVO_BUNDLE_PATH"); !bundle.isEmpty())
        mivo::setBundlePathOverride(bundle);

    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("dorvanest"));
    QCoreApplication::setApplicationName(QStringLiteral("Mivo"));
    // A status-area application: closing its last window does not end it.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<mivo::StatusItem> icon = mivo::showEarlyIcon(arguments);
    // The tray takes the icon in and draws it before the loading below competes with it for the
    // processor (at login every program starts at once); 2 s at most.
    if (icon && !icon->isShown()) {
        QEventLoop wait;
        icon->onShown = [&wait] { wait.quit(); };
        QTimer::singleShot(2000, &wait, &QEventLoop::quit);
        wait.exec();
        icon->onShown = nullptr;
    }

    // The rest lies next to the program, in the same bundle.
    const QByteArray part = QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/libmivo-app.so"));
    void* handle = ::dlopen(part.constData(), RTLD_NOW | RTLD_LOCAL);
    const auto run = handle ? reinterpret_cast<RunApplication>(::dlsym(handle, "mivoRunApplication")) : nullptr;
    if (!run) {
        QTextStream(stderr) << "Mivo cannot load " << QString::fromLocal8Bit(part) << ": "
                            << QString::fromLocal8Bit(::dlerror()) << "\n";
        return 1;
    }
    // The part runs until the program ends; it is not unloaded (its objects live until exit).
    return run(&app, argc, argv, icon.release(), quitSignals);
}
