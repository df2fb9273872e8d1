// scripts/start-mivo.sh: the start step knows a started program answers once it listens on Mivo's
// channel, wherever the user's runtime or temporary folder is (a folder whose path holds spaces
// too), and only on a socket of the channel's name; its output file stays bounded and a program
// that ended at once shows what it wrote at this start alone, also where that file is a link.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

struct Start {
    int status = -1;
    QString errors;
};

// mivo_start_detached <program> <argument>, with Mivo's data folder in `dataHome`.
Start startDetached(const QString& dataHome, const QString& program, const QString& argument)
{
    QProcess bash;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    bash.setProcessEnvironment(environment);
    bash.setStandardInputFile(QProcess::nullDevice());
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("source \"$1\" && mivo_start_detached \"$2\" \"$3\""),
                                        QStringLiteral("bash"), QStringLiteral(MIVO_SOURCE_DIR "/scripts/start-mivo.sh"),
                                        program, argument});
    EXPECT_TRUE(bash.waitForFinished(60000));
    return {bash.exitCode(), QString::fromUtf8(bash.readAllStandardError())};
}

TEST(StartMivo, TheOutputFileStaysBoundedAndAProgramThatEndedShowsOnlyWhatItWroteThisTime)
{
    struct Case {
        const char* dataHome;
        bool linked;
    };
    const Case cases[] = {{"data", false}, {"my data", false}, {"data", true}, {"my data", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dataHome) + (c.linked ? ", a link" : ""));
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString dataHome = root.path() + u'/' + QString::fromUtf8(c.dataHome);
        ASSERT_TRUE(QDir().mkpath(dataHome + QStringLiteral("/Mivo")));
        const QString output = dataHome + QStringLiteral("/Mivo/mivo-output.log");
        // What earlier starts wrote: more than the file keeps.
        const QString target = c.linked ? root.path() + QStringLiteral("/elsewhere.log") : output;
        {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            for (int i = 0; i < 8000; ++i)
                file.write(QByteArrayLiteral("an earlier start wrote line ") + QByteArray::number(i) + '\n');
        }
        if (c.linked) {
            ASSERT_TRUE(QFile::link(target, output));
        }
        // A program that writes one line and ends with status 3, started 20 times.
        const QString program = root.path() + QStringLiteral("/ends at once");
        {
            QFile file(program);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\necho \"start $1\"\nexit 3\n");
        }
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        for (int i = 0; i < 20; ++i) {
            const Start start = startDetached(dataHome, program, QString::number(i));
            EXPECT_EQ(start.status, 1);
            EXPECT_TRUE(start.errors.contains(QStringLiteral("Mivo ended at once (status 3)"))) << start.errors.toStdString();
            EXPECT_TRUE(start.errors.contains(QStringLiteral("start %1\n").arg(i))) << start.errors.toStdString();
            EXPECT_FALSE(start.errors.contains(QStringLiteral("an earlier start"))) << start.errors.toStdString();
            EXPECT_FALSE(start.errors.contains(QStringLiteral("start %1\n").arg(i - 1))) << start.errors.toStdString();
        }
        EXPECT_EQ(QFileInfo(output).isSymLink(), c.linked);
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray kept = file.readAll();
        EXPECT_LE(kept.size(), 131072);
        // Whole lines, each once.
        const QList<QByteArray> lines = kept.split('\n');
        EXPECT_TRUE(lines.first().startsWith("an earlier start wrote line ")) << lines.first().toStdString();
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(lines.count(QByteArrayLiteral("start ") + QByteArray::number(i)), 1) << i;
    }
}

// An output file that cannot be written to does not keep the program from starting.
TEST(StartMivo, AnOutputFileThatCannotBeWrittenToDoesNotKeepTheProgramFromStarting)
{
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder" : "a link to a folder that is gone");
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString dataHome = root.path() + QStringLiteral("/my data");
        ASSERT_TRUE(QDir().mkpath(dataHome + QStringLiteral("/Mivo")));
        const QString output = dataHome + QStringLiteral("/Mivo/mivo-output.log");
        if (folder) {
            ASSERT_TRUE(QDir().mkpath(output));
        } else {
            ASSERT_TRUE(QFile::link(root.path() + QStringLiteral("/gone/mivo-output.log"), output));
        }
        const QString program = root.path() + QStringLiteral("/ends at once");
        {
            QFile file(program);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\necho \"start $1\"\nexit 3\n");
        }
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const Start start = startDetached(dataHome, program, QStringLiteral("1"));
        EXPECT_EQ(start.status, 1);
        // It ran (and ended with its own status).
        EXPECT_TRUE(start.errors.contains(QStringLiteral("Mivo ended at once (status 3)"))) << start.errors.toStdString();
        EXPECT_TRUE(start.errors.contains(QStringLiteral("Mivo's output cannot be written to ") + output +
                                          QStringLiteral(": it is not kept this time.")))
            << start.errors.toStdString();
    }
}

} // namespace
} // namespace mivo::test
