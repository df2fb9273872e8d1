// Fuzzes the desktop entry reader and the Exec line splitter: no crash on any file, an entry that
// reads has a program, and an Exec line split, quoted and split again gives the same words.
#include "platform/linux/desktopworkspace.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QString quoted(QString word)
{
    word.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'"', QStringLiteral("\\\""))
        .replace(u'`', QStringLiteral("\\`"))
        .replace(u'$', QStringLiteral("\\$"))
        .replace(u'%', QStringLiteral("%%"));
    return u'"' + word + u'"';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const auto words = mivo::parseExecLine(QString::fromUtf8(bytes))) {
        if (words->isEmpty() || words->first().isEmpty())
            std::abort();
        QStringList quotedWords;
        for (const QString& word : *words)
            quotedWords << quoted(word);
        if (mivo::parseExecLine(quotedWords.join(u' ')) != *words)
            std::abort();
    }

    const QString path = folder.filePath(QStringLiteral("fuzz.desktop"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(bytes);
    file.close();
    // The locale comes from the input too, so that localised names are looked up.
    const QString locale = size > 0 && data[0] % 3 == 0 ? QStringLiteral("de_CH@euro") : QStringLiteral("fr");
    if (const auto entry = mivo::readDesktopEntry(path, QStringLiteral("fuzz.desktop"), locale)) {
        if (entry->command.isEmpty() || entry->command.first().isEmpty() || entry->path != path)
            std::abort();
    }
    return 0;
}
