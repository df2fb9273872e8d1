// scripts/check-floors.sh: the source tree keeps its floors (no include or QML import reaches a
// folder above its own), and a tree that breaks them is reported line by line.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

struct Check {
    int status = -1;
    QString output;
};

Check checkFloors(const QString& tree)
{
    QProcess bash;
    bash.setProcessChannelMode(QProcess::MergedChannels);
    bash.start(QStringLiteral("bash"), {QStringLiteral(MIVO_SOURCE_DIR "/scripts/check-floors.sh"), tree});
    EXPECT_TRUE(bash.waitForFinished(60000));
    return {bash.exitCode(), QString::fromUtf8(bash.readAll())};
}

void write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(Floors, TheSourceTreeKeepsItsFloors)
{
    const Check check = checkFloors(QStringLiteral(MIVO_SOURCE_DIR));
    EXPECT_EQ(check.status, 0) << check.output.toStdString();
    EXPECT_TRUE(check.output.isEmpty()) << check.output.toStdString();
}

TEST(Floors, AnIncludeOrImportThatReachesUpIsReported)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    // Down or level: allowed.
    write(tree.path() + QStringLiteral("/app/panel/statusmodel.h"),
          "#include \"setup/closureproperty.h\"\n#include \"look/theme.h\"\n#include \"panel/toast.h\"\n#include <QObject>\n");
    write(tree.path() + QStringLiteral("/filter/flowserver.cpp"), "#include \"core/sitedomains.h\"\n");
    write(tree.path() + QStringLiteral("/app/mainwindow/MainView.qml"), "import QtQuick\nimport Mivo.Leagues\nimport Mivo.Panel\n");
    // Up: reported with file, line and what it reaches.
    write(tree.path() + QStringLiteral("/app/core/records.cpp"), "#include <QFile>\n\n#include \"mainwindow/metrics.h\"\n");
    write(tree.path() + QStringLiteral("/app/look/Card.qml"), "import QtQuick\nimport Mivo.Panel 1.0\n");
    write(tree.path() + QStringLiteral("/app/platform/linux/x.cpp"), "  #include \"application/appdelegate.h\"\n");

    const Check check = checkFloors(tree.path());
    EXPECT_EQ(check.status, 1);
    QStringList lines = check.output.split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("app/core/records.cpp:3: core reaches up to mainwindow: #include \"mainwindow/metrics.h\""),
                         QStringLiteral("app/look/Card.qml:2: look reaches up to panel: import Mivo.Panel 1.0"),
                         QStringLiteral("app/platform/linux/x.cpp:1: platform reaches up to application: #include \"application/appdelegate.h\""),
                     }));
}

} // namespace
} // namespace mivo::test
