#include "support/applogfile.h"
#include "support/faketime.h"
#include "support/testenvironment.h"

#include "core/applog.h"
#include "platform/datadirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mivo {

TEST(AppLog, WritesTheLocalStampTwoSpacesTheMessageAndALineFeed)
{
    test::FakeTime time(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3, 870)));
    appLog(QStringLiteral("key: paired …a1b2c3"));
    appLog(QString());
    // Text from outside can neither forge a line nor drive the terminal that shows the log.
    appLog(QStringLiteral("two\nlines"));
    appLog(QStringLiteral("league: \x1b[2Jname\r\\ \u2028end"));
    EXPECT_EQ(test::appLogText(), QStringLiteral("2026-03-07 09:05:03  key: paired …a1b2c3\n"
                                        "2026-03-07 09:05:03  \n"
                                        "2026-03-07 09:05:03  two\\x0alines\n"
                                        "2026-03-07 09:05:03  league: \\x1b[2Jname\\x0d\\\\ \\u{2028}end\n"));
}

// The system locale is read once per process, so the stamp's locale is tried in a new process
// started with the user's locale.
TEST(AppLog, StampIsWrittenWithTheUsersLocale)
{
    const test::ChildRun run = test::runTestInChild(QStringLiteral("AppLog.StampInTheLocaleOfAChild"),
                                                    {{QStringLiteral("LC_ALL"), QStringLiteral("ar_EG.UTF-8")}});
    ASSERT_TRUE(run.finished) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[       OK ] AppLog.StampInTheLocaleOfAChild"))
        << run.output.toStdString();
}

TEST(AppLog, StampInTheLocaleOfAChild)
{
    if (!test::isTestChild())
        GTEST_SKIP() << "runs only as the child of AppLog.StampIsWrittenWithTheUsersLocale";
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("ar_EG"));
    test::FakeTime time(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3)));
    appLog(QStringLiteral("m"));
    EXPECT_EQ(test::appLogText(),
              QStringLiteral("\u0662\u0660\u0662\u0666-\u0660\u0663-\u0660\u0667 "
                             "\u0660\u0669:\u0660\u0665:\u0660\u0663  m\n"));
}

TEST(AppLog, StampsTheTimeOfTheCallNotOfTheWrite)
{
    test::FakeTime time(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)));
    appLog(QStringLiteral("a"));
    time.advanceSeconds(1);
    appLog(QStringLiteral("b"));
    EXPECT_EQ(test::appLogText(), QStringLiteral("2026-12-31 23:59:59  a\n2027-01-01 00:00:00  b\n"));
}

TEST(AppLog, AppendsToAnExistingFileAndRecreatesAMissingOne)
{
    QFile file(dataFilePath(QStringLiteral("mivo-app.log")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("earlier line\n");
    file.close();
    appLog(QStringLiteral("next"));
    EXPECT_TRUE(test::appLogText().startsWith(QStringLiteral("earlier line\n")));
    QFile::remove(file.fileName());
    appLog(QStringLiteral("again"));
    EXPECT_TRUE(test::appLogText().endsWith(QStringLiteral("  again\n")));
}

TEST(AppLog, KeepsCallOrderAndNeverInterleavesAcrossThreads)
{
    for (int i = 0; i < 200; ++i)
        appLog(QStringLiteral("main %1").arg(i));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                appLog(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(50, QLatin1Char('x'))));
        });
    for (auto& thread : threads)
        thread.join();
    const QStringList lines = test::appLogText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 600);
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral("  main %1").arg(i)));
    std::vector<int> next(4, 0);
    for (int i = 200; i < 600; ++i) {
        const QStringList words = lines[i].mid(21).split(QLatin1Char(' '));
        ASSERT_EQ(words.size(), 5) << lines[i].toStdString();
        const int t = words[1].toInt();
        EXPECT_EQ(words[3].toInt(), next[t]++);
    }
}

TEST(AppLog, AMissingDataFolderLosesTheLineQuietly)
{
    ASSERT_TRUE(QDir(dataDirectory()).removeRecursively());
    appLog(QStringLiteral("lost"));
    EXPECT_EQ(test::appLogText(), QString());
    EXPECT_FALSE(QDir(dataDirectory()).exists());
}

} // namespace mivo

namespace mivo {

// Run as a child process by the test below: queues many lines and ends at once, so the log queue
// is still writing while the program's static objects are destroyed.
TEST(AppLogAtExit, Child)
{
    if (qEnvironmentVariableIsEmpty("MIVO_APPLOG_EXIT_CHILD"))
        GTEST_SKIP() << "runs only as the child of AppLogAtExit.QueuedLinesDoNotOutliveWhatTheyUse";
    for (int i = 0; i < 5000; ++i)
        appLog(QStringLiteral("line %1").arg(i));
}

TEST(AppLogAtExit, QueuedLinesDoNotOutliveWhatTheyUse)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MIVO_APPLOG_EXIT_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=AppLogAtExit.Child")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray errors = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << errors.right(4000).toStdString();
    EXPECT_FALSE(errors.contains("AddressSanitizer")) << errors.right(4000).toStdString();
}

} // namespace mivo
