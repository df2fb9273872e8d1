// The tests never start the real filter program through the application's launcher: the test
// environment points the launcher (and every program a test starts) at a double that starts
// nothing.
#include "platform/linux/filterprogramlauncher.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

namespace mivo {
namespace {

const QString identifier = QStringLiteral("com.dorvanest.mivo.filter");

class Delegate final : public SystemExtensionRequestDelegate {
public:
    ReplacementAction actionForReplacingExtension(const QString&, const QString&) override
    {
        return ReplacementAction::Replace;
    }
    void requestNeedsUserApproval() override {}
    void requestDidFinishWithResult(qint64 result) override { finished = result; }
    void requestDidFailWithError(const PlatformError& error) override { failed = error.code; }
    std::optional<qint64> finished;
    std::optional<qint64> failed;
};

TEST(FilterProgramDouble, TheLauncherAndTheProgramsATestStartsFindTheDouble)
{
    const QString double_ = test::temporaryHome() + QStringLiteral("/bin/") + identifier;
    EXPECT_EQ(bundledFilterProgram(identifier), double_);
    EXPECT_EQ(QProcessEnvironment::systemEnvironment().value(QStringLiteral("MIVO_FILTER_PROGRAM")), double_);
}

TEST(FilterProgramDouble, AnActivationAsRootWithoutSystemdStartsNothingThatAnswers)
{
    // The case that started the real program detached, with the kernel source, on the host.
    FilterActivationEnvironment environment;
    environment.systemdRunDirectory = test::temporaryHome() + QStringLiteral("/no-systemd");
    environment.unitDirectory = test::temporaryHome() + QStringLiteral("/units");
    environment.root = true;
    environment.answerTimeoutMs = 300;
    LinuxSystemExtensionManager manager(environment);
    auto delegate = std::make_shared<Delegate>();
    manager.submitActivationRequest(identifier, delegate);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->finished || delegate->failed; }, 5000));
    EXPECT_FALSE(delegate->finished);
    EXPECT_EQ(delegate->failed, 1);  // the double never answers
    for (const QString& path : filterSocketCandidates(identifier)) {
        QLocalSocket socket;
        socket.connectToServer(path);
        EXPECT_FALSE(socket.waitForConnected(50)) << path.toStdString();
    }
}

} // namespace
} // namespace mivo
