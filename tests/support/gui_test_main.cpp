// Test entry for tests that render: a temporary home, the offscreen platform with the software
// scene graph, a GUI application, GoogleTest.
#include "testenvironment.h"

#include <QGuiApplication>
#include <QQuickWindow>

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    mivo::test::setUpTemporaryHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    int result;
    {
        QGuiApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("dorvanest"));
        QCoreApplication::setApplicationName(QStringLiteral("Mivo"));
        ::testing::InitGoogleMock(&argc, argv);
        mivo::test::startEachTestWithAnEmptyHome();
        result = RUN_ALL_TESTS();
    }
    mivo::test::tearDownTemporaryHome();
    return result;
}
