#pragma once

class QQmlEngine;

namespace mivo {

class AppDelegate;

// Makes the views of every subsystem available in the application's one engine.
void setUpApplicationQml(QQmlEngine& engine);

// Connects the delegate to the pieces of the other subsystems (snapshot mode, the first-run setup,
// the move to the Applications folder, the league model, the iPhone poller, the block-list model).
void wireSubsystems(AppDelegate& delegate);

// The program: entry steps, the delegate, the launch once the event loop runs. Returns the exit
// status.
int runApplication(int argc, char** argv);

} // namespace mivo
