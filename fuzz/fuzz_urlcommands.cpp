// Fuzzes the URL command parser and the readers of the commands' parameters: no crash on any
// text, and what they give stays within its rules.
#include "application/urlcommands.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<mivo::CommandURL> url = mivo::parseCommandURL(text);
    if (!url)
        return 0;
    if (!text.contains(u':'))
        std::abort();  // every URL has a scheme
    const mivo::TestCommand test = mivo::testCommand(url->query);
    for (const QString& site : test.sites) {
        if (site.isEmpty())
            std::abort();
    }
    // The join code: at most the limit of characters as the user sees them, and of plain ASCII
    // only upper-case letters, digits and "-".
    const QString code = mivo::joinCode(url->query);
    int characters = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, code);
    while (finder.toNextBoundary() != -1)
        ++characters;
    if (characters > mivo::kJoinCodeLimit)
        std::abort();
    for (const QChar c : code) {
        if (c.unicode() < 128 && !((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'))
            std::abort();
    }
    return 0;
}
