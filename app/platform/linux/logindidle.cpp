#include "platform/linux/logindidle.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

namespace mivo::detail {

namespace {
constexpr auto retryAfter = std::chrono::seconds(60);
// The query runs on the main thread every second of a session; a login manager that does not
// answer quickly is treated as absent rather than allowed to stall the program.
constexpr int callTimeoutMs = 250;
} // namespace

std::optional<double> LogindIdleQuery::idleSeconds()
{
    const auto nowSteady = std::chrono::steady_clock::now();
    if (failed_ && nowSteady - lastFailure_ < retryAfter)
        return std::nullopt;

    auto fail = [&]() -> std::optional<double> {
        failed_ = true;
        lastFailure_ = nowSteady;
        return std::nullopt;
    };

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return fail();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << QStringLiteral("org.freedesktop.login1.Session");
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return fail();
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    if (!properties.contains(QStringLiteral("IdleHint")))
        return fail();
    failed_ = false;

    if (!properties.value(QStringLiteral("IdleHint")).toBool())
        return 0.0;
    // Microseconds of the real-time clock since 1970 at which the session became idle.
    const quint64 sinceUs = properties.value(QStringLiteral("IdleSinceHint")).toULongLong();
    if (sinceUs == 0)
        return 0.0;
    const auto nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const double seconds = (static_cast<double>(nowUs) - static_cast<double>(sinceUs)) / 1e6;
    return seconds > 0 ? seconds : 0.0;
}

} // namespace mivo::detail
