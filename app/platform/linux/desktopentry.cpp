// Desktop entries (".desktop" files): reading one and splitting its command, and the folders and
// file ids they are found under.
#include "platform/linux/desktopentry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace mivo {

namespace {

constexpr qint64 kMaxEntrySize = 1 << 20;

// The general escapes of desktop entry string values.
QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default:
            // Left for the Exec quoting rules, which have escapes of their own.
            out += c;
            out += next;
        }
    }
    return out;
}

// Removes the field codes of one Exec argument; none when the argument is a field code alone.
std::optional<QString> withoutFieldCodes(const QString& argument)
{
    if (argument.size() == 2 && argument[0] == QLatin1Char('%') && argument[1] != QLatin1Char('%'))
        return std::nullopt;
    QString out;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        if (argument[i] != QLatin1Char('%')) {
            out += argument[i];
            continue;
        }
        if (i + 1 < argument.size() && argument[i + 1] == QLatin1Char('%'))
            out += QLatin1Char('%');
        ++i; // any other code, and a lone "%" at the end, is dropped
    }
    return out;
}

// The keys of the main group that an entry is read for.
bool isKeyRead(QStringView key)
{
    static const QStringView plain[] = {u"Type", u"Exec", u"Name", u"Path", u"NoDisplay",
                                        u"Hidden", u"OnlyShowIn", u"NotShowIn"};
    for (QStringView wanted : plain)
        if (key == wanted)
            return true;
    return key.startsWith(u"Name[");
}

QStringList listValue(const QString& value)
{
    return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

bool shownInMenus(const QHash<QString, QString>& keys)
{
    if (keys.value(QStringLiteral("NoDisplay")) == QStringLiteral("true") ||
        keys.value(QStringLiteral("Hidden")) == QStringLiteral("true"))
        return false;
    const QStringList desktops =
        QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto anyListed = [&desktops](const QStringList& list) {
        return std::any_of(desktops.begin(), desktops.end(),
                           [&list](const QString& d) { return list.contains(d); });
    };
    if (keys.contains(QStringLiteral("OnlyShowIn")) &&
        !anyListed(listValue(keys.value(QStringLiteral("OnlyShowIn")))))
        return false;
    if (anyListed(listValue(keys.value(QStringLiteral("NotShowIn")))))
        return false;
    return true;
}

QString localizedValue(const QHash<QString, QString>& keys, const QString& key, const QString& locale)
{
    // lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang, then the plain key.
    QString lang = locale;
    QString modifier;
    if (const qsizetype at = lang.indexOf(QLatin1Char('@')); at >= 0) {
        modifier = lang.mid(at);
        lang = lang.left(at);
    }
    lang = lang.section(QLatin1Char('.'), 0, 0); // drop an encoding such as ".UTF-8"
    QString country;
    if (const qsizetype bar = lang.indexOf(QLatin1Char('_')); bar >= 0) {
        country = lang.mid(bar);
        lang = lang.left(bar);
    }
    QStringList candidates;
    if (!country.isEmpty() && !modifier.isEmpty())
        candidates << lang + country + modifier;
    if (!country.isEmpty())
        candidates << lang + country;
    if (!modifier.isEmpty())
        candidates << lang + modifier;
    candidates << lang;
    for (const QString& candidate : candidates) {
        const QString localized = key + QLatin1Char('[') + candidate + QLatin1Char(']');
        if (keys.contains(localized))
            return keys.value(localized);
    }
    return keys.value(key);
}

// A desktop entry file's content; none when it cannot be opened or read, or is larger than any
// real entry. Read with plain system calls and no size query: the entries are all read whenever
// the applications are listed, and the system calls are most of that cost. A short read of a
// regular file is its end; anything that is not a regular file (a pipe, a device behind a link)
// cannot block and ends at the size limit at the latest.
std::optional<QByteArray> readEntryFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    QByteArray data;
    std::optional<QByteArray> content;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (data.size() + n > kMaxEntrySize)
            break;
        data.append(buffer, n);
        if (n < ssize_t(sizeof buffer)) {
            content = std::move(data);
            break;
        }
    }
    ::close(fd);
    return content;
}

} // namespace

std::optional<QStringList> parseExecLine(const QString& exec)
{
    QStringList raw;
    QString current;
    bool inQuotes = false;
    bool hasArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (hasArgument)
                raw << current;
            current.clear();
            hasArgument = false;
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
            hasArgument = true;
        } else {
            current += c;
            hasArgument = true;
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (hasArgument)
        raw << current;

    QStringList arguments;
    for (const QString& argument : raw)
        if (auto kept = withoutFieldCodes(argument))
            arguments << *kept;
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return std::nullopt;
    return arguments;
}

std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QString& id, const QString& locale)
{
    const std::optional<QByteArray> content = readEntryFile(path);
    if (!content)
        return std::nullopt;
    const QString text = QString::fromUtf8(*content);

    QHash<QString, QString> keys;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Everything needed is in the main group; the groups after it (actions) are not.
            if (sawMainGroup)
                break;
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            sawMainGroup = inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QStringView key = line.left(equals).trimmed();
        // Translations of other keys (most of a real entry) are not read.
        if (!isKeyRead(key))
            continue;
        const QString keyText = key.toString();
        if (!keys.contains(keyText))
            keys.insert(keyText, unescapeValue(line.mid(equals + 1).trimmed().toString()));
    }
    if (!sawMainGroup || keys.value(QStringLiteral("Type")) != QStringLiteral("Application"))
        return std::nullopt;
    auto command = parseExecLine(keys.value(QStringLiteral("Exec")));
    if (!command)
        return std::nullopt;

    DesktopEntry entry;
    entry.path = path;
    entry.id = id;
    entry.name = localizedValue(keys, QStringLiteral("Name"), locale);
    entry.command = *command;
    entry.workingFolder = keys.value(QStringLiteral("Path"));
    entry.shownInMenus = shownInMenus(keys);
    return entry;
}

QStringList applicationFolders()
{
    QString home = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    QString dirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders{home + QStringLiteral("/applications")};
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/applications");
    folders.removeDuplicates();
    return folders;
}

QString desktopFileName(const QString& path, const QStringList& folders)
{
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        if (!path.startsWith(prefix) || path.size() == prefix.size())
            continue;
        QString id = path.mid(prefix.size());
        id.replace(QLatin1Char('/'), QLatin1Char('-'));
        return id.endsWith(QStringLiteral(".desktop")) ? id.chopped(8) : id;
    }
    return QFileInfo(path).completeBaseName();
}

} // namespace mivo
