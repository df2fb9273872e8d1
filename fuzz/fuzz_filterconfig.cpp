// Fuzzes the filter configuration document on both sides: the filter program's reader of the
// stored file and its store behind the flow socket, and the application's filter manager reading
// the same document. No crash on any file; a document the store takes loads back as the same
// object; what the manager reads it writes out and reads back the same.
#include "filter/configurationstore.h"
#include "filter/filterdataprovider.h"
#include "platform/filtermanager.h"
#include "platform/linux/filefiltermanager.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir* folder = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    new QCoreApplication(*argc, *argv);
    // Removed at exit, with all that the runs left in it.
    static QTemporaryDir made;
    folder = &made;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = folder->filePath(QStringLiteral("com.dorvanest.mivo.filter.json"));

    // The filter's side: the stored file as it finds it.
    {
        QFile stored(path);
        if (!stored.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        stored.write(bytes);
    }
    const auto configuration = mivo::filter::readStoredConfiguration(path);
    static mivo::filter::FilterDataProvider provider([] { return 1'780'000'000.0; });
    provider.applyConfiguration(configuration);

    // The store behind the flow socket: a document it takes loads back as the same object.
    mivo::filter::ConfigurationFile store(path);
    const std::optional<QString> error = store.save(bytes);
    const QByteArray loaded = store.load();
    if (!error) {
        const QJsonDocument saved = QJsonDocument::fromJson(bytes);
        const QJsonDocument again = QJsonDocument::fromJson(loaded);
        if (!saved.isObject() || !again.isObject() || saved.object() != again.object())
            std::abort();
        if (loaded.contains('\n'))
            std::abort();  // it travels as one line
    }

    // The application's side: the manager's properties read from the same document.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        mivo::FileFilterManager manager(folder->path(), QStringLiteral("com.dorvanest.mivo.filter"));
        mivo::readFilterManagerDocument(document.object(), manager);
        const QJsonObject written = mivo::filterManagerDocument(manager);
        mivo::FileFilterManager second(folder->path(), QStringLiteral("com.dorvanest.mivo.filter"));
        mivo::readFilterManagerDocument(written, second);
        if (mivo::filterManagerDocument(second) != written)
            std::abort();
    }
    return 0;
}
