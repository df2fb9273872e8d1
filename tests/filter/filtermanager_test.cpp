#include "platform/linux/filefiltermanager.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

namespace mivo {

namespace {

std::optional<PlatformError> run(const std::function<void(FilterManager::Completion)>& call, bool* calledAtOnce = nullptr)
{
    bool done = false;
    std::optional<PlatformError> result;
    call([&](const std::optional<PlatformError>& error) {
        done = true;
        result = error;
    });
    if (calledAtOnce)
        *calledAtOnce = done;
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 1000));
    return result;
}

} // namespace

TEST(FileFilterManager, SavesAndLoadsTheWholeConfigurationKeepingUnknownProperties)
{
    const QString folder = test::temporaryHome() + QStringLiteral("/a/b/netext");
    FileFilterManager writer(folder, QStringLiteral("com.example.filter"));
    EXPECT_FALSE(run([&](auto done) { writer.loadFromPreferences(done); }));
    EXPECT_FALSE(writer.providerConfiguration);

    FilterProviderConfiguration configuration;
    configuration.filterSockets = true;
    configuration.vendorConfiguration = QJsonObject{{QStringLiteral("active"), true},
                                                    {QStringLiteral("domains"), QJsonArray{QStringLiteral("a.com")}}};
    configuration.otherProperties = QJsonObject{{QStringLiteral("organization"), QStringLiteral("D")}};
    writer.providerConfiguration = configuration;
    writer.enabled = true;
    writer.localizedDescription = QStringLiteral("Mivo");
    bool atOnce = true;
    EXPECT_FALSE(run([&](auto done) { writer.saveToPreferences(done); }, &atOnce));
    EXPECT_FALSE(atOnce) << "completions run later, on the main thread";
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/com.example.filter.json")));

    FileFilterManager reader(folder, QStringLiteral("com.example.filter"));
    EXPECT_FALSE(run([&](auto done) { reader.loadFromPreferences(done); }));
    ASSERT_TRUE(reader.providerConfiguration);
    EXPECT_TRUE(reader.providerConfiguration->filterSockets);
    EXPECT_EQ(reader.providerConfiguration->vendorConfiguration, configuration.vendorConfiguration);
    EXPECT_EQ(reader.providerConfiguration->otherProperties, configuration.otherProperties);
    EXPECT_TRUE(reader.enabled);
    EXPECT_EQ(reader.localizedDescription, QStringLiteral("Mivo"));
}

TEST(FileFilterManager, AGarbageFileLoadsAsNoConfigurationAndIsReplacedByTheNextSave)
{
    const QString folder = test::temporaryHome() + QStringLiteral("/garbage");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/x.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"enabled\": true, \"providerConfigu");
    file.close();
    FileFilterManager manager(folder, QStringLiteral("x"));
    manager.enabled = true;
    EXPECT_FALSE(run([&](auto done) { manager.loadFromPreferences(done); }));
    EXPECT_FALSE(manager.providerConfiguration);
    EXPECT_FALSE(manager.enabled);
    manager.providerConfiguration = FilterProviderConfiguration{};
    EXPECT_FALSE(run([&](auto done) { manager.saveToPreferences(done); }));
    EXPECT_FALSE(run([&](auto done) { manager.loadFromPreferences(done); }));
    EXPECT_TRUE(manager.providerConfiguration);
}

TEST(FileFilterManager, ADamagedOrOversizedFileLoadsAsNoConfiguration)
{
    const QByteArray valid =
        R"({"enabled":true,"localizedDescription":"Mivo","providerConfiguration":{"filterSockets":true}})";
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"Truncated", valid.left(40)},
        {"NotAnObject", "[1, 2, 3]"},
        {"Binary", QByteArray("\x00\xff\xfe", 3)},
        // A valid document, but past the size limit: read no further than the limit.
        {"Oversized", valid.left(valid.size() - 1) + QByteArray(FileFilterManager::maxConfigurationBytes, ' ') + "}"},
    };
    const QString folder = test::temporaryHome() + QStringLiteral("/damaged");
    QDir().mkpath(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(folder + QStringLiteral("/x.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        FileFilterManager manager(folder, QStringLiteral("x"));
        manager.enabled = true;
        EXPECT_FALSE(run([&](auto done) { manager.loadFromPreferences(done); }));
        EXPECT_FALSE(manager.providerConfiguration);
        EXPECT_FALSE(manager.enabled);
    }
    // Just within the limit, the same document loads.
    QFile file(folder + QStringLiteral("/x.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(valid.left(valid.size() - 1) + QByteArray(FileFilterManager::maxConfigurationBytes - valid.size(), ' ') + "}");
    file.close();
    FileFilterManager manager(folder, QStringLiteral("x"));
    EXPECT_FALSE(run([&](auto done) { manager.loadFromPreferences(done); }));
    EXPECT_TRUE(manager.providerConfiguration);
    EXPECT_TRUE(manager.enabled);
}

TEST(FileFilterManager, UnreadableAndUnwritableStoresReportErrorsAndKeepTheLoadedState)
{
    const QString folder = test::temporaryHome() + QStringLiteral("/broken");
    // The configuration "file" is a folder: it cannot be read.
    QDir().mkpath(folder + QStringLiteral("/x.json"));
    FileFilterManager manager(folder, QStringLiteral("x"));
    manager.enabled = true;
    const auto loadError = run([&](auto done) { manager.loadFromPreferences(done); });
    ASSERT_TRUE(loadError);
    EXPECT_EQ(loadError->domain, QStringLiteral("NEFilterErrorDomain"));
    EXPECT_FALSE(loadError->localizedDescription.isEmpty());
    EXPECT_TRUE(manager.enabled) << "a failed load changes nothing";
    EXPECT_TRUE(run([&](auto done) { manager.saveToPreferences(done); }));

    // The configuration folder's place is taken by a file: nothing can be saved.
    const QString blocked = test::temporaryHome() + QStringLiteral("/plainfile");
    QFile plain(blocked);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    FileFilterManager nowhere(blocked + QStringLiteral("/netext"), QStringLiteral("x"));
    const auto saveError = run([&](auto done) { nowhere.saveToPreferences(done); });
    ASSERT_TRUE(saveError);
    EXPECT_FALSE(saveError->localizedDescription.isEmpty());
}

TEST(FileFilterManager, TheFolderComesFromTheEnvironmentWhenSet)
{
    qputenv("MIVO_NETEXT_DIR", "/some/where");
    EXPECT_EQ(defaultFilterConfigurationDirectory(), QStringLiteral("/some/where"));
    qunsetenv("MIVO_NETEXT_DIR");
    EXPECT_EQ(filterConfigurationFile(QStringLiteral("/d"), QStringLiteral("com.x")), QStringLiteral("/d/com.x.json"));
}

} // namespace mivo

namespace mivo {

TEST(FileFilterManager, AManagerDestroyedBeforeItsCompletionIsNeitherTouchedNorAnswered)
{
    const QString folder = test::temporaryHome() + QStringLiteral("/netext");
    int answers = 0;
    {
        FileFilterManager manager(folder, QStringLiteral("com.example.filter"));
        manager.saveToPreferences([&](const auto&) { ++answers; });
        manager.loadFromPreferences([&](const auto&) { ++answers; });
    }
    // Something else is allocated where the manager was, then the queued work gets its turn.
    std::vector<std::unique_ptr<FileFilterManager>> others;
    for (int i = 0; i < 8; ++i)
        others.push_back(std::make_unique<FileFilterManager>(folder, QStringLiteral("other")));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 0);
}

} // namespace mivo
