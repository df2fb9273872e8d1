// Test entry for tests without a display: a temporary home, a core application, GoogleTest.
#include "testenvironment.h"

#include <QCoreApplication>

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    mivo::test::setUpTemporaryHome();
    int result;
    {
        QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("dorvanest"));
        QCoreApplication::setApplicationName(QStringLiteral("Mivo"));
        ::testing::InitGoogleMock(&argc, argv);
        mivo::test::startEachTestWithAnEmptyHome();
        result = RUN_ALL_TESTS();
    }
    mivo::test::tearDownTemporaryHome();
    return result;
}
