// scripts/start-mivo.sh: the start step knows a started program answers once it listens on Mivo's
// channel, wherever the user's runtime or temporary folder is (a folder whose path holds spaces
// too), and only on a socket of the channel's name.
#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

// The status of mivo_answers_on_channel for this process.
int answersOnChannel()
{
    QProcess bash;
    bash.setProcessChannelMode(QProcess::ForwardedChannels);
    bash.start(QStringLiteral("bash"),
               {QStringLiteral("-c"), QStringLiteral("source \"$1\" && mivo_answers_on_channel \"$2\""), QStringLiteral("bash"),
                QStringLiteral(MIVO_SOURCE_DIR "/scripts/start-mivo.sh"),
                QString::number(QCoreApplication::applicationPid())});
    EXPECT_TRUE(bash.waitForFinished(60000));
    return bash.exitCode();
}

TEST(StartMivo, AProgramListeningOnTheChannelAnswersWhateverItsFolderIsCalled)
{
    struct Case {
        const char* folder;
        const char* name;
        int answers;
    };
    const Case cases[] = {
        {"run", "com.dorvanest.mivo.show", 0},
        {"run dir", "com.dorvanest.mivo.show", 0},
        {"my tmp/a b", "com.dorvanest.mivo.show-1000", 0},
        {"run dir ", "com.dorvanest.mivo.show", 0},
        {"run dir", "com.dorvanest.mivo.show.other", 1},
        {"run dir", "other com.dorvanest.mivo.show-x", 1},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString folder = root.path() + u'/' + QString::fromUtf8(c.folder);
        ASSERT_TRUE(QDir().mkpath(folder));
        QLocalServer server;
        ASSERT_TRUE(server.listen(folder + u'/' + QString::fromUtf8(c.name))) << server.errorString().toStdString();
        EXPECT_EQ(answersOnChannel(), c.answers) << c.folder << " / " << c.name;
    }
}

} // namespace
} // namespace mivo::test
