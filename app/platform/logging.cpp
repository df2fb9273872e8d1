#include "platform/logging.h"

Q_LOGGING_CATEGORY(mivoAppLog, "com.dorvanest.mivo.app", QtInfoMsg)

namespace mivo {

namespace {

std::function<void(const QString&)>& writer()
{
    static std::function<void(const QString&)> installed;
    return installed;
}

} // namespace

void platformLog(const QString& message)
{
    if (const auto& write = writer())
        write(message);
    else
        qCInfo(mivoAppLog).noquote() << message;
}

void setPlatformLogWriter(std::function<void(const QString&)> writer)
{
    mivo::writer() = std::move(writer);
}

} // namespace mivo
