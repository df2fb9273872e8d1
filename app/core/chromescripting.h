#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace mivo {

// One open Chrome tab: Chrome's tab identifier (digits only) and its address.
struct ChromeTab {
    QString identifier;
    QString url;

    bool operator==(const ChromeTab&) const = default;
};

// The exit status and standard output of a script run.
struct ScriptResult {
    qint32 status = -1;
    QString output;
};

// The script runner of the system.
inline constexpr char kOsascriptPath[] = "/usr/bin/osascript";

// Runs an AppleScript text through the script runner and waits for it. Status -1 when the runner
// cannot be launched; the output is empty when it is not valid UTF-8. Blocks the calling thread.
ScriptResult runOsascript(const QString& script);

// Every open Chrome tab in window and tab order, or none when Chrome could not be asked.
std::optional<std::vector<ChromeTab>> readChromeTabs();

// Points the given tabs at new addresses. Tabs whose identifier or address cannot be written
// safely into the script are left alone. Returns whether the script succeeded.
bool setChromeTabs(const std::vector<ChromeTab>& tabs);

// Ends the network-service processes of the Chromium-based browsers and the WebKit networking
// process of this user, so that the browsers reconnect through the content filter. Blocks while
// the process list is read.
void restartNetworkProcesses();

} // namespace mivo
