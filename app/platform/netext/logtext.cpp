#include "platform/netext/logtext.h"

#include <algorithm>

namespace mivo {

QString logSafe(const QString& text)
{
    const auto needsEscape = [](char16_t c) {
        return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029
               || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == u'\\';
    };
    if (std::none_of(text.cbegin(), text.cend(), [&](QChar c) { return needsEscape(c.unicode()); }))
        return text;
    QString safe;
    safe.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'\\')
            safe += QStringLiteral("\\\\");
        else if (code < 0x100 && needsEscape(code))
            safe += QStringLiteral("\\x%1").arg(unsigned(code), 2, 16, QLatin1Char('0'));
        else if (needsEscape(code))
            safe += QStringLiteral("\\u{%1}").arg(unsigned(code), 4, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    return safe;
}

} // namespace mivo
