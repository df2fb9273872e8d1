#include "platform/netext/urlhost.h"

namespace mivo {

namespace {

bool schemeCharacter(QChar c, bool first)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
        return true;
    return !first && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.');
}

} // namespace

QString urlHost(QStringView url)
{
    url = url.trimmed();
    const qsizetype separator = url.indexOf(u"://");
    if (separator <= 0)
        return {};
    for (qsizetype i = 0; i < separator; ++i)
        if (!schemeCharacter(url[i], i == 0))
            return {};
    QStringView authority = url.sliced(separator + 3);
    qsizetype end = authority.size();
    for (qsizetype i = 0; i < authority.size(); ++i) {
        const QChar c = authority[i];
        if (c == u'/' || c == u'?' || c == u'#' || c == u'\\') {
            end = i;
            break;
        }
    }
    authority = authority.first(end);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.sliced(at + 1);
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return {};
        return authority.sliced(1, close - 1).toString();
    }
    const qsizetype colon = authority.indexOf(u':');
    if (colon >= 0)
        authority = authority.first(colon);
    return authority.toString();
}

} // namespace mivo
