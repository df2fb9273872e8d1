#pragma once

#include <QString>

#include <functional>

namespace mivo {

// The name of the request that asks the running copy to open its main window.
inline constexpr char kShowNotificationName[] = "com.dorvanest.mivo.show";

// What became of a request sent to the running copy.
enum class Delivery {
    // The running copy took it.
    delivered,
    // No copy of this user listens: none runs, or one is still starting (worth trying again).
    nobodyListens,
    // A copy of this user listens but turned the request away (too many open connections):
    // trying again at once does no better.
    refused,
    // The request is longer than the channel carries; nothing was sent.
    tooLong,
    // A program of another user holds the channel's name: nothing was sent to it.
    otherUser,
};

// Why a request was not delivered, for the log and the terminal ("a program of another user
// holds the channel"); empty for a delivered one.
QString undeliveredReason(Delivery delivery);

// How copies of the application reach the running one: a second copy asks it to show its main
// window, and a URL opened through the desktop is handed to it. Per user: other users' copies
// neither reach nor receive anything.
class InstanceChannel {
public:
    virtual ~InstanceChannel() = default;

    // Called on the main thread for each request received while listening, each from a call of
    // its own on the event loop (never from inside the channel's reading, so a handler may run
    // the event loop or take long). Unset handlers drop their requests.
    std::function<void()> onShow;
    std::function<void(const QString& url)> onURL;

    // Starts receiving requests. False when another copy is listening already or the channel
    // cannot be opened; a channel left behind by a copy that crashed is taken over, never one
    // whose owner is still there.
    virtual bool listen() = 0;
    virtual bool isListening() const = 0;
    // True when another copy of this user holds the channel now (it answers, or it is there but
    // too busy to answer at once).
    virtual bool otherCopyAnswers() = 0;
    // Sends a request to the listening copy and says what became of it. Nothing is sent to a
    // program of another user.
    virtual Delivery postShow() = 0;
    virtual Delivery sendURL(const QString& url) = 0;
};

// The process-wide channel: the local-socket one unless a test installed another one.
InstanceChannel& instanceChannel();
void setInstanceChannel(InstanceChannel* channel);

} // namespace mivo
