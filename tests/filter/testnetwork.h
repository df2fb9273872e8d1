#pragma once

// Two network namespaces of a test's (or benchmark's) own, joined by a veth pair: "near", where
// the calling thread goes and the filter runs, and "far", where the servers live. The near side
// has 10.77.0.1/24 and fd77::1/64, the far side 10.77.0.2 to 10.77.0.20 (/24) and fd77::2/64;
// both loopbacks are up. Nothing of it is seen outside: the namespaces, their links and their
// rules go when the last thread or socket in them does. Needs root and the "ip" command.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mivo::test {

class TestNetwork {
public:
    // An error text when the namespaces cannot be had (not root, no "ip"); skip then.
    std::optional<std::string> enter()
    {
        if (::geteuid() != 0)
            return "needs root (network namespaces, the netfilter queue and its rules); not root here";
        original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0)
            return std::string("cannot open this process's network namespace: ") + std::strerror(errno);
        if (::unshare(CLONE_NEWNET) != 0)
            return std::string("unshare -n failed: ") + std::strerror(errno);
        inside_ = true;
        near_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (!loopbackUp())
            return "cannot bring up the near namespace's loopback";
        if (::unshare(CLONE_NEWNET) != 0)
            return std::string("unshare -n (far) failed: ") + std::strerror(errno);
        far_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const bool farLoopback = loopbackUp();
        ::setns(near_, CLONE_NEWNET);
        if (near_ < 0 || far_ < 0 || !farLoopback)
            return "cannot set up the far namespace";
        const QString farPath = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(far_);
        if (!ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("mivo0"),
                 QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                 QStringLiteral("name"), QStringLiteral("mivo1"), QStringLiteral("netns"), farPath}))
            return "cannot make the veth pair (ip link add ... type veth): " + error_;
        QByteArray nearBatch = "addr add 10.77.0.1/24 dev mivo0\n"
                               "addr add fd77::1/64 dev mivo0 nodad\n"
                               "link set mivo0 up\n";
        QByteArray farBatch;
        for (int host = 2; host <= 20; ++host)
            farBatch += "addr add 10.77.0." + QByteArray::number(host) + "/24 dev mivo1\n";
        farBatch += "addr add fd77::2/64 dev mivo1 nodad\nlink set mivo1 up\n";
        if (!ip({QStringLiteral("-batch"), QStringLiteral("-")}, nearBatch))
            return "cannot set up the near side: " + error_;
        bool farDone = false;
        inFar([&] { farDone = ip({QStringLiteral("-batch"), QStringLiteral("-")}, farBatch); });
        if (!farDone)
            return "cannot set up the far side: " + error_;
        return std::nullopt;
    }

    // Runs work with the calling thread in the far namespace: sockets it makes live there.
    template <typename Work>
    void inFar(Work work)
    {
        ::setns(far_, CLONE_NEWNET);
        work();
        ::setns(near_, CLONE_NEWNET);
    }

    ~TestNetwork()
    {
        if (inside_)
            ::setns(original_, CLONE_NEWNET);
        for (const int fd : {original_, near_, far_})
            if (fd >= 0)
                ::close(fd);
    }

private:
    static bool loopbackUp()
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0
                        && (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        if (fd >= 0)
            ::close(fd);
        return up;
    }

    bool ip(const QStringList& arguments, const QByteArray& input = {})
    {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        if (!process.waitForStarted(5000)) {
            error_ = "the ip command cannot be run";
            return false;
        }
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(10000);
        error_ = process.readAllStandardError().trimmed().toStdString();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    int original_ = -1;
    int near_ = -1;
    int far_ = -1;
    bool inside_ = false;
    std::string error_;
};

} // namespace mivo::test
