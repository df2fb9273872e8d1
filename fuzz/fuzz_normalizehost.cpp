// Fuzzes the site normaliser and the domain matcher with arbitrary UTF-16 (lone surrogates
// included). An accepted host must satisfy the rules it was accepted by and match itself.
#include "core/sitedomains.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Odd sizes read as UTF-8, even ones as raw UTF-16, so both decoders' outputs are covered.
    QString text;
    if (size % 2 == 1)
        text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    else
        text = QString(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));

    const std::optional<QString> host = mivo::normalizeHost(text);
    if (host) {
        if (host->isEmpty() || !host->contains(u'.') || host->endsWith(u'.')
            || !mivo::hostCharactersValid(*host))
            std::abort();
        for (const QChar c : *host) {
            if (c == u'/' || c == u':' || c == u'?' || c == u'#' || c.isSpace())
                std::abort();
        }
        if (!mivo::hostMatches(*host, {*host}))
            std::abort();
        if (!mivo::hostMatches(QStringLiteral("sub.") + *host, {*host}))
            std::abort();
    }
    const QStringList parts = text.split(u'\n');
    const QStringList expanded = mivo::expandWithCompanions(parts);
    (void)mivo::hostMatches(text, expanded);
    (void)mivo::hostMatches(text, parts);
    return 0;
}
