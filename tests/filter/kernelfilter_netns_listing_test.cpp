// The kernel filter's rules when they cannot be listed, in network namespaces of the test's own (see
// kernelfilter_netns_fixture.h): iptables-save fails for the whole machine once rules with labels
// are loaded and /etc/xtables/connlabel.conf names no label. A failed look is no sign that the
// rules have gone: they stay in place, untouched, and no new flow passes them.

#include "filter/kernelfilter_netns_fixture.h"

#include <QStandardPaths>

#include <sys/mount.h>

namespace mivo::netnstest {

namespace {

// While it lives, the calling thread is in a mount namespace of its own in which /etc also holds
// the files of extra (an overlay on the machine's /etc): the processes it starts meanwhile keep
// that namespace, the rest of the machine never sees it. It goes with the last of them.
class PrivateEtc {
public:
    explicit PrivateEtc(const QString& extra)
    {
        const QString work = extra + QStringLiteral("-work");
        QDir().mkpath(work);
        char here[4096];
        cwd_ = ::getcwd(here, sizeof here) ? here : "/";
        original_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (original_ < 0 || ::unshare(CLONE_NEWNS) != 0) {
            error_ = std::string("unshare -m failed: ") + std::strerror(errno);
            return;
        }
        inside_ = true;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
            return;
        }
        const QByteArray options = "lowerdir=/etc,upperdir=" + QFile::encodeName(extra) + ",workdir=" + QFile::encodeName(work);
        if (::mount("overlay", "/etc", "overlay", 0, options.constData()) != 0)
            error_ = std::string("cannot lay a folder over /etc: ") + std::strerror(errno);
    }
    ~PrivateEtc()
    {
        if (inside_) {
            ::setns(original_, CLONE_NEWNS);
            [[maybe_unused]] const int back = ::chdir(cwd_.c_str());
        }
        if (original_ >= 0)
            ::close(original_);
    }
    // Why the namespace could not be had; empty when it is.
    const std::string& error() const { return error_; }

private:
    int original_ = -1;
    bool inside_ = false;
    std::string cwd_;
    std::string error_;
};

} // namespace

TEST_F(KernelFilterTest, RulesThatCannotBeListedStayInPlaceAndNoFlowPassesThem)
{
    const QString home = test::temporaryHome() + QStringLiteral("/netns");
    // A connlabel.conf that names no label.
    const QString extra = home + QStringLiteral("/etc");
    QDir().mkpath(extra + QStringLiteral("/xtables"));
    QFile labels(extra + QStringLiteral("/xtables/connlabel.conf"));
    ASSERT_TRUE(labels.open(QIODevice::WriteOnly));
    labels.write("# no labels named here\n");
    labels.close();
    // The program's looks at its rules, counted on the way to the real iptables-save.
    const QString bin = home + QStringLiteral("/counting-bin");
    const QString looks = home + QStringLiteral("/looks");
    QDir().mkpath(bin);
    for (const QString& name : {QStringLiteral("iptables-save"), QStringLiteral("ip6tables-save")}) {
        QString real = QStandardPaths::findExecutable(name);
        if (real.isEmpty())
            real = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        ASSERT_FALSE(real.isEmpty()) << name.toStdString();
        QFile script(bin + QLatin1Char('/') + name);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho %1 >> '%2'\nexec '%3' \"$@\"\n").arg(name, looks, real).toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const auto lookCount = [&] {
        QFile file(looks);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count("\n") : qsizetype(0);
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));

    writeConfiguration(folder, secondsNow() + 600, {QStringLiteral("blocked.test")});
    std::unique_ptr<FilterProgram> filter;
    {
        const PrivateEtc etc(extra);
        ASSERT_EQ(etc.error(), "");
        filter = std::make_unique<FilterProgram>(folder, socket, environment);
    }
    ASSERT_TRUE(filter->logs(QStringLiteral("queue rules installed"))) << filter->log.toStdString();
    ASSERT_TRUE(iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("-A OUTPUT -j MIVO_FILTER_OUT")));

    // New UDP flows to a blocked address, one after the other, while the program looks at its
    // rules three times more: every one is refused.
    const QByteArray blocked = resolve("blocked.test");
    ASSERT_EQ(blocked, ipv4("10.77.0.2"));
    const qsizetype looksBefore = lookCount();
    int flows = 0;
    std::map<std::string, int> outcomes;
    const bool looked = QTest::qWaitFor([&] {
        const int fd = udpFlow(blocked);
        ++outcomes[udpExchange(fd)];
        ::close(fd);
        ++flows;
        return lookCount() >= looksBefore + 3;
    }, 60000);
    ASSERT_TRUE(looked) << lookCount() << " looks";
    std::string seen;
    for (const auto& [outcome, count] : outcomes)
        seen += outcome + ": " + std::to_string(count) + "; ";
    EXPECT_EQ(outcomes["refused"], flows) << seen;

    // The rules stayed as they were, and the program said once why it cannot check them.
    filter->logs(QString(), 0);
    EXPECT_EQ(filter->log.count(QStringLiteral("queue rules installed")), 1) << filter->log.toStdString();
    EXPECT_EQ(filter->log.count(QStringLiteral("queue rules had gone")), 0) << filter->log.toStdString();
    EXPECT_EQ(filter->log.count(QStringLiteral("queue rules removed")), 0) << filter->log.toStdString();
    const QStringList unchecked = filter->log.split(u'\n').filter(QStringLiteral("queue rules cannot be checked"));
    ASSERT_EQ(unchecked.size(), 1) << filter->log.toStdString();
    EXPECT_TRUE(unchecked.first().contains(QStringLiteral("no labels found"))) << unchecked.first().toStdString();
    EXPECT_TRUE(iptablesRules(QStringLiteral("mangle")).contains(QStringLiteral("-A OUTPUT -j MIVO_FILTER_OUT")));
    EXPECT_TRUE(iptablesRules().contains(QStringLiteral("-A OUTPUT -j MIVO_FILTER_REFUSE")));
}

} // namespace mivo::netnstest
