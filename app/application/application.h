#pragma once

#include <memory>

class QGuiApplication;
class QQmlEngine;

namespace mivo {

class AppDelegate;
class StatusItem;

// Makes the views of every subsystem available in the application's one engine.
void setUpApplicationQml(QQmlEngine& engine);

// Connects the delegate to the pieces of the other subsystems (snapshot mode, the first-run setup,
// the move to the Applications folder, the league model, the iPhone poller, the block-list model).
void wireSubsystems(AppDelegate& delegate);

// The program after its start (main.cpp): the delegate, its launch and the event loop, with the
// tray icon the start showed, if any. A signal read from `quitSignals` (catchQuitSignals; -1 for
// none) quits the application as the user would. Returns the exit status.
int runApplication(QGuiApplication& app, int argc, char** argv, std::unique_ptr<StatusItem> earlyIcon,
                   int quitSignals = -1);

} // namespace mivo
