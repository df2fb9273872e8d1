/*
 * Renders endpoints as text and builds audit tokens that carry nothing but a process identifier.
 */
#include "filter/filterflow.h"

#include <cstring>

namespace mivo::filter {

QString FilterEndpoint::description() const
{
    if (hostname.contains(QLatin1Char(':')))
        return QLatin1Char('[') + hostname + QStringLiteral("]:") + port;
    return hostname + QLatin1Char(':') + port;
}

QByteArray auditTokenForPID(qint32 pid)
{
    QByteArray token(32, '\0');
    // Byte 20 is where the sixth 32-bit word starts.
    std::memcpy(token.data() + 20, &pid, sizeof pid);
    return token;
}

} // namespace mivo::filter
