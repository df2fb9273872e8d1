#pragma once

// Checks the seeds of a fuzz corpus: each file of fuzz/corpus/<corpus> is read by the reader of
// its own name, and that reader takes it (so fuzzing starts on the readers' success paths).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace mivo::test {

using SeedReaders = std::map<QString, std::function<bool(const QByteArray&)>>;

inline void expectEachSeedReads(const char* corpus, const SeedReaders& readers)
{
    const QDir folder(QStringLiteral(MIVO_SOURCE_DIR "/fuzz/corpus/") + QLatin1String(corpus));
    const QStringList seeds = folder.entryList(QDir::Files);
    EXPECT_EQ(seeds.size(), int(readers.size())) << corpus;
    for (const QString& seed : seeds) {
        QFile file(folder.filePath(seed));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << seed.toStdString();
        const auto reader = readers.find(seed);
        ASSERT_NE(reader, readers.end()) << seed.toStdString();
        EXPECT_TRUE(reader->second(file.readAll())) << seed.toStdString();
    }
}

} // namespace mivo::test
