// The entry of the part of the program that holds the views and everything behind them: the
// program (main.cpp) loads it once its tray icon is up.
#include "application/application.h"
#include "platform/statusbar.h"

#include <QGuiApplication>

#include <memory>

extern "C" Q_DECL_EXPORT int mivoRunApplication(QGuiApplication* app, int argc, char** argv,
                                                mivo::StatusItem* earlyIcon, int quitSignals)
{
    return mivo::runApplication(*app, argc, argv, std::unique_ptr<mivo::StatusItem>(earlyIcon), quitSignals);
}
