#include "core/chromescripting.h"

#include "core/applog.h"
#include "platform/processrunner.h"

#include <QStringDecoder>
#include <QStringList>

namespace mivo {

namespace {

const QString kTellChrome = QStringLiteral("tell application id \"com.google.Chrome\"");

// The text as UTF-8, or the empty text when it is not valid UTF-8.
QString strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return QString();
    return text;
}

// Whether every character is a number character (any script's digits count, as they do for the
// script's own comparison). The empty text passes.
bool allNumberCharacters(const QString& text)
{
    for (QChar c : text)
        if (!c.isNumber())
            return false;
    return true;
}

// The full command lines of the network-service processes of these browsers contain one of these
// names. On Linux the browsers live in install folders rather than named bundles, so those folders
// mark them too; Chromium's, because the workspace takes Chromium for Chrome where Chrome is not
// installed, so the browser guard watches it too.
const QStringList& chromiumBrowserMarks()
{
    static const QStringList marks{
        QStringLiteral("Google Chrome"),       QStringLiteral("Brave Browser"),
        QStringLiteral("Microsoft Edge"),      QStringLiteral("/opt/google/chrome/"),
        QStringLiteral("/opt/brave.com/brave/"), QStringLiteral("/opt/microsoft/msedge/"),
        QStringLiteral("/usr/lib/chromium/"),  QStringLiteral("/usr/lib/chromium-browser/"),
    };
    return marks;
}

bool isNetworkServiceCommand(const QString& command)
{
    if (command.contains(QStringLiteral("com.apple.WebKit.Networking")))
        return true;
    if (!command.contains(QStringLiteral("network.mojom.NetworkService")))
        return false;
    for (const QString& mark : chromiumBrowserMarks())
        if (command.contains(mark))
            return true;
    return false;
}

} // namespace

ScriptResult runOsascript(const QString& script)
{
    const ProcessResult result = processRunner().run(
        QString::fromLatin1(kOsascriptPath), {QStringLiteral("-e"), script});
    if (result.status == -1)
        return {-1, QString()};
    return {result.status, strictUtf8(result.output)};
}

std::optional<std::vector<ChromeTab>> readChromeTabs()
{
    const QString script = QStringList{
        kTellChrome,
        QStringLiteral("  set out to \"\""),
        QStringLiteral("  repeat with w in windows"),
        QStringLiteral("    repeat with t in tabs of w"),
        QStringLiteral("      set out to out & (id of t) & \"|\" & (URL of t) & linefeed"),
        QStringLiteral("    end repeat"),
        QStringLiteral("  end repeat"),
        QStringLiteral("  return out"),
        QStringLiteral("end tell"),
    }.join(QLatin1Char('\n'));

    const ScriptResult result = runOsascript(script);
    if (result.status != 0)
        return std::nullopt;

    std::vector<ChromeTab> tabs;
    const QStringList lines = result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // Only the first "|" separates: an address may contain the character itself.
        const qsizetype bar = line.indexOf(QLatin1Char('|'));
        QStringList parts;
        if (bar < 0) {
            parts.append(line);
        } else {
            if (bar > 0)
                parts.append(line.left(bar));
            if (bar + 1 < line.size())
                parts.append(line.mid(bar + 1));
        }
        if (parts.size() != 2)
            continue;
        if (!allNumberCharacters(parts[0]))
            continue;
        tabs.push_back({parts[0], parts[1]});
    }
    return tabs;
}

bool setChromeTabs(const std::vector<ChromeTab>& tabs)
{
    QStringList lines{kTellChrome};
    for (const ChromeTab& tab : tabs) {
        // Both values are written inside string literals of the script: an identifier must be a
        // number, and an address must not be able to close its literal or break its line.
        if (!allNumberCharacters(tab.identifier))
            continue;
        if (tab.url.contains(QLatin1Char('"')) || tab.url.contains(QLatin1Char('\\')) ||
            tab.url.contains(QLatin1Char('\n')))
            continue;
        lines << QStringLiteral("  repeat with w in windows")
              << QStringLiteral("    repeat with t in tabs of w")
              << QStringLiteral("      if (id of t) as text is \"") + tab.identifier +
                     QStringLiteral("\" then set URL of t to \"") + tab.url + QStringLiteral("\"")
              << QStringLiteral("    end repeat") << QStringLiteral("  end repeat");
    }
    lines << QStringLiteral("end tell");
    return runOsascript(lines.join(QLatin1Char('\n'))).status == 0;
}

void restartNetworkProcesses()
{
    const ProcessResult result = processRunner().run(
        QStringLiteral("/bin/ps"),
        {QStringLiteral("-x"), QStringLiteral("-o"), QStringLiteral("pid=,command=")},
        /*forwardStandardError=*/true);
    if (result.status == -1)
        return;

    int count = 0;
    const QStringList lines = strictUtf8(result.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& rawLine : lines) {
        qsizetype begin = 0;
        qsizetype end = rawLine.size();
        while (begin < end && (rawLine[begin] == QLatin1Char(' ') || rawLine[begin] == QLatin1Char('\t')))
            ++begin;
        while (end > begin && (rawLine[end - 1] == QLatin1Char(' ') || rawLine[end - 1] == QLatin1Char('\t')))
            --end;
        const QString line = rawLine.mid(begin, end - begin);
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space < 0)
            continue;
        const QString number = line.left(space);
        // Plain ASCII digits only: no sign, no spaces, nothing Unicode calls a digit.
        bool digits = !number.isEmpty();
        for (QChar c : number)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digits)
            continue;
        bool ok = false;
        const qint32 pid = number.toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        if (!isNetworkServiceCommand(line.mid(space + 1)))
            continue;
        if (processRunner().terminateProcess(pid))
            ++count;
    }
    appLog(QStringLiteral("browser network processes restarted: ") + QString::number(count));
}

} // namespace mivo
