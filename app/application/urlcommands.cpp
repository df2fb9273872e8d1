#include "application/urlcommands.h"

#include "core/applog.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace mivo {

namespace {

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Percent-decoding of one component; none for a broken escape.
std::optional<QString> decoded(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
            return std::nullopt;
        i += 2;
    }
    if (!text.contains(u'%'))
        return text;
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

QStringList pieces(const QString& text)
{
    return text.split(u',', Qt::SkipEmptyParts);
}

} // namespace

std::optional<CommandURL> parseCommandURL(const QString& text)
{
    static const QRegularExpression schemePattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    const QRegularExpressionMatch scheme = schemePattern.match(text);
    if (!scheme.hasMatch())
        return std::nullopt;
    QString rest = text.mid(scheme.capturedLength());

    // Fragment, then query.
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0)
        rest.truncate(hash);
    QString queryText;
    bool hasQuery = false;
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        queryText = rest.mid(question + 1);
        hasQuery = true;
        rest.truncate(question);
    }

    CommandURL url;
    if (rest.startsWith(QStringLiteral("//"))) {
        QString authority = rest.mid(2);
        const qsizetype slash = authority.indexOf(u'/');
        if (slash >= 0)
            authority.truncate(slash);
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0)
            authority = authority.mid(at + 1);
        QString host = authority;
        if (authority.startsWith(u'[')) {
            const qsizetype close = authority.indexOf(u']');
            if (close < 0)
                return std::nullopt;
            host = authority.left(close + 1);
            const QString after = authority.mid(close + 1);
            if (!after.isEmpty() && !after.startsWith(u':'))
                return std::nullopt;
            authority = after;
        } else {
            const qsizetype colon = authority.indexOf(u':');
            host = colon >= 0 ? authority.left(colon) : authority;
            authority = colon >= 0 ? authority.mid(colon) : QString();
        }
        if (authority.startsWith(u':')) {
            for (const QChar c : authority.mid(1))
                if (!c.isDigit() || c.unicode() > 127)
                    return std::nullopt;
        }
        const auto decodedHost = decoded(host);
        if (!decodedHost)
            return std::nullopt;
        url.host = *decodedHost;
    }

    if (hasQuery) {
        for (const QString& item : queryText.split(u'&')) {
            const qsizetype equals = item.indexOf(u'=');
            const auto name = decoded(equals >= 0 ? item.left(equals) : item);
            const auto value = decoded(equals >= 0 ? item.mid(equals + 1) : QString());
            if (!name || !value)
                return std::nullopt;
            if (!url.query.contains(*name))
                url.query.insert(*name, *value);
        }
    }
    return url;
}

TestCommand testCommand(const QMap<QString, QString>& query)
{
    TestCommand command;
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString minutes = query.value(QStringLiteral("minutes"));
    if (integer.match(minutes).hasMatch()) {
        bool ok = false;
        const qlonglong value = minutes.toLongLong(&ok);
        if (ok)
            command.minutes = value;
    }
    command.sites = query.contains(QStringLiteral("sites")) ? pieces(query.value(QStringLiteral("sites")))
                                                            : QStringList{QLatin1String(kBuiltInTestSite)};
    command.apps = pieces(query.value(QStringLiteral("apps")));
    return command;
}

QString joinCode(const QMap<QString, QString>& query)
{
    QString raw;
    if (query.contains(QStringLiteral("code")))
        raw = query.value(QStringLiteral("code"));
    else if (query.contains(QStringLiteral("c")))
        raw = query.value(QStringLiteral("c"));
    const QString upper = raw.toUpper();

    // Character by character as the user sees them (a letter with its accents is one).
    QString kept;
    int count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, upper);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1 && count < kJoinCodeLimit;
         end = finder.toNextBoundary()) {
        const QString character = upper.mid(start, end - start);
        start = end;
        const char32_t first = character.toUcs4().value(0);
        if (character == QStringLiteral("-") || QChar::isLetterOrNumber(first)) {
            kept += character;
            ++count;
        }
    }
    return kept;
}

QString urlForLog(const QString& text)
{
    // The query and fragment may carry secrets (invite codes, a sign-in token): they never reach
    // the log.
    qsizetype end = text.size();
    for (const QChar mark : {u'?', u'#'})
        if (const qsizetype at = text.indexOf(mark); at >= 0)
            end = std::min(end, at + 1);
    qsizetype length = std::min<qsizetype>(end, kLoggedURLLength);
    // A character made of two code units stays whole or goes whole.
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    QString shown = text.left(length);
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    if (length < text.size())
        shown += QChar(0x2026);
    return shown;
}

std::optional<QString> cloudSignInToken(const QMap<QString, QString>& query)
{
    for (const QString& name : {QStringLiteral("ckWebAuthToken"), QStringLiteral("ckSession")}) {
        const QString token = query.value(name).trimmed();
        if (!token.isEmpty())
            return token;
    }
    return std::nullopt;
}

void dispatchCommandURL(const QString& text, const CommandHandlers& handlers)
{
    const std::optional<CommandURL> url = parseCommandURL(text);
    if (!url)
        return;
    if (!url->host) {
        appLog(QStringLiteral("ignored URL ") + urlForLog(text));
        return;
    }
    const QString& host = *url->host;
    const auto run = [](const auto& handler, auto&&... arguments) {
        if (handler)
            handler(std::forward<decltype(arguments)>(arguments)...);
    };
    if (host == QStringLiteral("test"))
        run(handlers.test, testCommand(url->query));
    else if (host == QStringLiteral("test-end"))
        run(handlers.testEnd);
    else if (host == QStringLiteral("snapshot"))
        run(handlers.snapshot);
    else if (host == QStringLiteral("join"))
        run(handlers.join, joinCode(url->query));
    else if (host == QStringLiteral("check-updates"))
        run(handlers.checkUpdates);
    else if (host == QStringLiteral("cloud-signin"))
        run(handlers.cloudSignIn, url->query);
    else
        appLog(QStringLiteral("ignored URL ") + urlForLog(text));
}

} // namespace mivo
