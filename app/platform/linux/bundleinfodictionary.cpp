#include "platform/linux/bundleinfodictionary.h"

#include "platform/bundle.h"

#include <QFile>
#include <QJsonDocument>

namespace mivo {

BundleInfoDictionary::BundleInfoDictionary(const QString& bundleFolder)
{
    if (bundleFolder.isEmpty())
        return;
    QFile file(bundleFolder + QLatin1Char('/') + QLatin1String(kInfoDictionaryFile));
    // A few kilobytes at most; anything larger is not ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (document.isObject())
        values_ = document.object();
}

QJsonValue BundleInfoDictionary::value(const QString& key) const
{
    return values_.contains(key) ? values_.value(key) : QJsonValue(QJsonValue::Undefined);
}

BundleInfoDictionary& bundleInfoDictionary()
{
    static BundleInfoDictionary dictionary(bundlePath().value_or(QString()));
    return dictionary;
}

} // namespace mivo
