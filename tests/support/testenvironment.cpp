#include "testenvironment.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdlib>
#include <string>

namespace mivo::test {

namespace {
QString home;
}

void setUpTemporaryHome()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mivo-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    home = QString::fromStdString(pattern);
    const auto set = [](const char* name, const QString& path) {
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    };
    set("HOME", home);
    set("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    set("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    set("XDG_CACHE_HOME", home + QStringLiteral("/.cache"));
    set("XDG_STATE_HOME", home + QStringLiteral("/.local/state"));
    set("XDG_RUNTIME_DIR", home + QStringLiteral("/runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Desktop entries and icons come only from folders a test lays out itself.
    set("XDG_DATA_DIRS", home + QStringLiteral("/xdg-data-dirs"));
}

void tearDownTemporaryHome()
{
    if (!home.isEmpty())
        QDir(home).removeRecursively();
}

QString temporaryHome()
{
    return home;
}

} // namespace mivo::test

// Sanitizer defaults for every test program (used only in the sanitizer build). Leak checking
// stays on for our own code; Qt Quick, QML and the font and GUI stacks keep caches alive until
// exit by design, which is not a leak worth reporting.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return "detect_leaks=1";
}

extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libQt6Quick\n"
           "leak:libQt6Qml\n"
           "leak:libQt6Gui\n"
           "leak:libQt6DBus\n"
           "leak:libfontconfig\n"
           "leak:libfreetype\n";
}
