#include "core/sitedomains.h"

#include <QChar>
#include <QStringView>
#include <QTextBoundaryFinder>

namespace mivo {

namespace {

// The longest host name the resolver accepts, counted in user-perceived characters.
constexpr qsizetype kMaxHostCharacters = 253;

// Counts grapheme clusters, so that a letter with combining accents counts once.
qsizetype userPerceivedLength(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    finder.toStart();
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool isLetterOrNumber(char32_t codePoint)
{
    return QChar::isLetterOrNumber(codePoint);
}

bool isMark(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// One user-perceived character is valid when it is "." or "-", or starts with a letter or number
// that only further letters, numbers or combining marks join (accents, conjoining jamo).
bool clusterValid(QStringView cluster)
{
    if (cluster == u"." || cluster == u"-")
        return true;
    bool first = true;
    for (const char32_t codePoint : cluster.toUcs4()) {
        // toUcs4 turns a lone surrogate into U+FFFD, which is neither a letter nor a mark.
        if (first) {
            if (!isLetterOrNumber(codePoint))
                return false;
            first = false;
        } else if (!isLetterOrNumber(codePoint) && !isMark(codePoint)) {
            return false;
        }
    }
    return !first;
}

} // namespace

bool hostCharactersValid(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toStart();
    qsizetype start = 0;
    qsizetype end;
    while ((end = finder.toNextBoundary()) != -1) {
        if (!clusterValid(QStringView(text).mid(start, end - start)))
            return false;
        start = end;
    }
    return true;
}

std::optional<QString> normalizeHost(const QString& text)
{
    QString host = text.trimmed().toLower();

    const qsizetype scheme = host.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        host = host.mid(scheme + 3);

    // Whatever follows the host (port, path, query, fragment, or the password of "user:pass@")
    // starts at the first of these characters.
    qsizetype cut = -1;
    for (qsizetype i = 0; i < host.size(); ++i) {
        const QChar c = host.at(i);
        if (c == u'/' || c == u':' || c == u'?' || c == u'#') {
            cut = i;
            break;
        }
    }
    if (cut >= 0)
        host.truncate(cut);

    if (host.startsWith(QStringLiteral("www.")))
        host.remove(0, 4);
    while (host.endsWith(u'.'))
        host.chop(1);

    if (host.isEmpty() || !host.contains(u'.'))
        return std::nullopt;
    if (userPerceivedLength(host) > kMaxHostCharacters)
        return std::nullopt;
    if (!hostCharactersValid(host))
        return std::nullopt;
    return host;
}

QStringList normalizeSites(const QStringList& sites)
{
    QStringList result;
    result.reserve(sites.size());
    for (const QString& site : sites) {
        if (std::optional<QString> host = normalizeHost(site))
            result.append(*host);
    }
    return result;
}

const QList<CompanionRow>& companionDomains()
{
    // Each well-known site with the hosts it serves its pages, short links, images, scripts and
    // videos from; blocking the site alone would leave embeds and apps half working.
    static const QList<CompanionRow> table = [] {
        const QList<QStringList> rows = {
            {QStringLiteral("youtube.com"), QStringLiteral("youtu.be"), QStringLiteral("ytimg.com"),
             QStringLiteral("googlevideo.com"), QStringLiteral("youtube-nocookie.com"),
             QStringLiteral("youtubei.googleapis.com"), QStringLiteral("youtube.googleapis.com"),
             QStringLiteral("yt3.ggpht.com"), QStringLiteral("yt3.googleusercontent.com"),
             QStringLiteral("youtubekids.com"), QStringLiteral("youtube-ui.l.google.com"),
             QStringLiteral("wide-youtube.l.google.com"), QStringLiteral("youtubeeducation.com")},
            {QStringLiteral("reddit.com"), QStringLiteral("redd.it"), QStringLiteral("redditmedia.com"),
             QStringLiteral("redditstatic.com")},
            // x.com and twitter.com are the same site under two names.
            {QStringLiteral("x.com"), QStringLiteral("twitter.com"), QStringLiteral("twimg.com"),
             QStringLiteral("t.co")},
            {QStringLiteral("twitter.com"), QStringLiteral("x.com"), QStringLiteral("twimg.com"),
             QStringLiteral("t.co")},
            {QStringLiteral("netflix.com"), QStringLiteral("nflxvideo.net")},
            {QStringLiteral("instagram.com"), QStringLiteral("cdninstagram.com"),
             QStringLiteral("instagr.am"), QStringLiteral("ig.me"), QStringLiteral("fbcdn.net")},
            {QStringLiteral("facebook.com"), QStringLiteral("fb.com"), QStringLiteral("fbcdn.net"),
             QStringLiteral("fb.me"), QStringLiteral("facebook.net")},
        };
        QList<CompanionRow> built;
        for (const QStringList& row : rows)
            built.append(CompanionRow{row.first(), row});
        return built;
    }();
    return table;
}

QStringList expandWithCompanions(const QStringList& sites)
{
    const QList<CompanionRow>& table = companionDomains();
    QStringList result;
    for (const QString& host : normalizeSites(sites)) {
        QStringList entries{host};
        for (const CompanionRow& row : table) {
            if (row.key == host) {
                entries = row.domains;
                break;
            }
        }
        for (const QString& entry : entries) {
            if (!result.contains(entry))
                result.append(entry);
        }
    }
    return result;
}

bool hostMatches(const QString& host, const QStringList& domains)
{
    QString name = host.toLower();
    while (name.endsWith(u'.'))
        name.chop(1);
    if (name.isEmpty())
        return false;
    for (const QString& domain : domains) {
        if (name == domain)
            return true;
        // Only a whole label boundary counts: "notexample.com" is not under "example.com".
        if (name.size() > domain.size() && name.endsWith(domain)
            && name.at(name.size() - domain.size() - 1) == u'.')
            return true;
    }
    return false;
}

} // namespace mivo
