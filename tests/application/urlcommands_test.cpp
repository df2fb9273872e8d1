// Command URLs: taking a URL apart, each command with its defaults and limits, unknown commands
// and hosts, and awkward input (percent escapes, other scripts, huge queries).
#include "appfixture.h"

#include "application/urlcommands.h"
#include "support/finditem.h"

namespace mivo::test {
namespace {

using namespace std::chrono_literals;
using Phase = SessionController::Phase;

TEST(CommandURL, HostAndQueryItems)
{
    struct Case {
        QString url;
        std::optional<QString> host;
        QMap<QString, QString> query;
    };
    const std::vector<Case> cases{
        {"mivo://test", "test", {}},
        {"mivo://test?minutes=5&sites=a.com,b.com", "test", {{"minutes", "5"}, {"sites", "a.com,b.com"}}},
        {"mivo://user:pw@join:8080/some/path?c=abc#frag", "join", {{"c", "abc"}}},
        {"mivo://TEST", "TEST", {}},                                  // case kept
        {"mivo://join?c", "join", {{"c", ""}}},                       // no value
        {"mivo://join?c=first&c=second", "join", {{"c", "first"}}},   // first wins
        {"mivo://join?c=a%20b%2Bc+d", "join", {{"c", "a b+c+d"}}},    // percent-decoded, + kept
        {"mivo://jo%69n?c=x", "join", {{"c", "x"}}},                  // host decoded
        {"mivo://t%C3%ABst", QString::fromUtf8("t\u00ebst"), {}},
        {"mivo:test?minutes=3", std::nullopt, {{"minutes", "3"}}},    // no host
        {"mivo:///test", "", {}},                                     // empty host
        {"mivo://join?c=%E6%9D%B1%E4%BA%AC", "join", {{"c", QString::fromUtf8("\u6771\u4eac")}}},
        {"mivo://[::1]:9/x", "[::1]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const auto parsed = parseCommandURL(c.url);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->query, c.query);
    }
    for (const QString& bad : {QStringLiteral("test"), QStringLiteral(""), QStringLiteral("://test"),
                               QStringLiteral("mivo://join?c=%zz"), QStringLiteral("mivo://join?c=%4"),
                               QStringLiteral("mivo://[::1/x"), QStringLiteral("mivo://test:80a"),
                               QStringLiteral("1mivo://test")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(parseCommandURL(bad));
    }
}

TEST(CommandURL, TestCommandDefaultsAndLimits)
{
    struct Case {
        QMap<QString, QString> query;
        std::int64_t minutes;
        QStringList sites;
        QStringList apps;
    };
    const QStringList builtIn{QStringLiteral("youtube.com")};
    const std::vector<Case> cases{
        {{}, 2, builtIn, {}},
        {{{"minutes", "abc"}}, 2, builtIn, {}},
        {{{"minutes", ""}}, 2, builtIn, {}},
        {{{"minutes", "30"}}, 30, builtIn, {}},
        {{{"minutes", "+7"}}, 7, builtIn, {}},
        {{{"minutes", "-3"}}, -3, builtIn, {}},
        {{{"minutes", " 5"}}, 2, builtIn, {}},
        {{{"minutes", "5.5"}}, 2, builtIn, {}},
        {{{"minutes", "99999999999999999999999"}}, 2, builtIn, {}},
        {{{"minutes", QString::fromUtf8("\u0665")}}, 2, builtIn, {}},   // an Arabic-Indic digit
        {{{"sites", "a.com,,b.com"}}, 2, {"a.com", "b.com"}, {}},
        {{{"sites", ""}}, 2, {}, {}},
        {{{"sites", " a.com ,"}}, 2, {" a.com "}, {}},
        {{{"apps", "Slack,,Mail"}}, 2, builtIn, {"Slack", "Mail"}},
    };
    for (const Case& c : cases) {
        const TestCommand command = testCommand(c.query);
        EXPECT_EQ(command.minutes, c.minutes);
        EXPECT_EQ(command.sites, c.sites);
        EXPECT_EQ(command.apps, c.apps);
    }
}

TEST(CommandURL, JoinCode)
{
    struct Case {
        QMap<QString, QString> query;
        QString code;
    };
    const std::vector<Case> cases{
        {{{"c", "ab-cd"}}, "AB-CD"},
        {{{"code", "one"}, {"c", "two"}}, "ONE"},
        {{{"code", ""}, {"c", "two"}}, ""},                     // present but empty: no fallback
        {{{"c", "ab cd"}}, "ABCD"},                             // space dropped
        {{{"c", "abcdefghij0123456789"}}, "ABCDEFGHIJ01"},      // cut to 12
        {{{"c", "<b>x</b>&;'\""}}, "BXB"},
        {{{"c", QString::fromUtf8("stra\u00dfe")}}, "STRASSE"},
        {{{"c", QString::fromUtf8("\u6771\u4eac-7")}}, QString::fromUtf8("\u6771\u4eac-7")},
        {{{"c", QString::fromUtf8("e\u0301te")}}, QString::fromUtf8("E\u0301TE")},   // accent stays on its letter
        {{{"c", QString::fromUtf8("\U0001F600ok")}}, "OK"},     // emoji dropped
        {{}, ""},
        {{{"c", "---------------"}}, "------------"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        EXPECT_EQ(joinCode(c.query), c.code);
    }
    // Twelve user-visible characters, even when they take more code units.
    const QString accented = QString::fromUtf8("e\u0301").repeated(14);
    EXPECT_EQ(joinCode({{"c", accented}}), QString::fromUtf8("E\u0301").repeated(12));
}

// The dispatch alone, without the delegate: each command reaches its own handler once, with what
// the URL carries; anything else reaches none and is logged as ignored (or, when it is no URL at
// all, dropped without a word); a command whose handler is left empty is ignored quietly.
TEST(CommandDispatch, EachCommandReachesItsHandlerAndNothingElse)
{
    QStringList calls;
    CommandHandlers handlers;
    handlers.test = [&](const TestCommand& c) {
        calls << QStringLiteral("test %1 %2 %3").arg(c.minutes).arg(c.sites.join(u',')).arg(c.apps.join(u','));
    };
    handlers.testEnd = [&] { calls << QStringLiteral("test-end"); };
    handlers.snapshot = [&] { calls << QStringLiteral("snapshot"); };
    handlers.join = [&](const QString& code) { calls << QStringLiteral("join ") + code; };
    handlers.checkUpdates = [&] { calls << QStringLiteral("check-updates"); };
    handlers.cloudSignIn = [&](const QMap<QString, QString>& query) {
        calls << QStringLiteral("cloud-signin ") + query.value(QStringLiteral("ckWebAuthToken"));
    };
    struct Case {
        QString url;
        QString call;    // empty: no handler runs
        bool logged;     // as "ignored URL …"
    };
    const std::vector<Case> cases{
        {"mivo://test?minutes=5&sites=a.com&apps=Mail", "test 5 a.com Mail", false},
        {"mivo://test", "test 2 youtube.com ", false},
        {"mivo://test-end", "test-end", false},
        {"mivo://snapshot", "snapshot", false},
        {"mivo://join?c=ab-12", "join AB-12", false},
        {"mivo://join", "join ", false},
        {"mivo://check-updates", "check-updates", false},
        {"mivo://cloud-signin?ckWebAuthToken=t0k", "cloud-signin t0k", false},
        {"mivo://TEST", "", true},          // hosts are matched as written
        {"mivo://unknown?x=1", "", true},
        {"mivo:test", "", true},            // no host
        {"mivo:///test", "", true},         // an empty host
        {"not a url", "", false},           // no scheme: dropped silently
        {"mivo://join?c=%zz", "", false},   // a bad escape: dropped silently
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        calls.clear();
        clearAppLog();
        dispatchCommandURL(c.url, handlers);
        EXPECT_EQ(calls, c.call.isEmpty() ? QStringList() : QStringList{c.call});
        const QStringList log = appLogMessages();
        EXPECT_EQ(log.size(), c.logged ? 1 : 0) << log.join(u'|').toStdString();
        if (c.logged && !log.isEmpty()) {
            EXPECT_TRUE(log.first().startsWith(QStringLiteral("ignored URL "))) << log.first().toStdString();
        }
    }

    // Without handlers, commands are ignored quietly.
    clearAppLog();
    for (const char* url : {"mivo://test", "mivo://join?c=x", "mivo://snapshot", "mivo://cloud-signin"})
        dispatchCommandURL(QString::fromLatin1(url), CommandHandlers{});
    EXPECT_TRUE(appLogMessages().isEmpty());
}

class URLCommands : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        qputenv("MIVO_AGENT", "1");
        savePairedKey(QLatin1String(kKeySerial));
        plugKey();
        launched();
        clearAppLog();
    }
};

TEST_F(URLCommands, TestStartsAnUnkeyedTwoMinuteSessionWithTheBuiltInSite)
{
    channel.deliverURL(QStringLiteral("mivo://test"));
    const auto& record = delegate->session().current();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->test);
    EXPECT_EQ(record->minutes, 2);
    EXPECT_EQ(record->sites, QStringList{QStringLiteral("youtube.com")});
    EXPECT_TRUE(record->apps.isEmpty());
    EXPECT_EQ(delegate->status().phase(), Phase::active);
    EXPECT_TRUE(delegate->status().test());
}

TEST_F(URLCommands, TestLengthIsLimitedByTheController)
{
    channel.deliverURL(QStringLiteral("mivo://test?minutes=30&sites=a.example,,b.example&apps=Slack"));
    const auto& record = delegate->session().current();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->minutes, 10);
    EXPECT_EQ(record->sites, (QStringList{QStringLiteral("a.example"), QStringLiteral("b.example")}));
    EXPECT_EQ(record->apps, QStringList{QStringLiteral("Slack")});
}

TEST_F(URLCommands, ASecondTestDuringASessionDoesNothing)
{
    channel.deliverURL(QStringLiteral("mivo://test?minutes=3"));
    const QString id = delegate->session().current()->id;
    channel.deliverURL(QStringLiteral("mivo://test?minutes=5"));
    EXPECT_EQ(delegate->session().current()->id, id);
    EXPECT_EQ(delegate->session().current()->minutes, 3);
}

TEST_F(URLCommands, TestEndEndsOnlyATestSession)
{
    delegate->status().startSession(false); // keyed
    ASSERT_TRUE(delegate->session().current());
    ASSERT_FALSE(delegate->session().current()->test);
    channel.deliverURL(QStringLiteral("mivo://test-end"));
    EXPECT_EQ(delegate->session().phase(), Phase::active);

    delegate->session().end(QStringLiteral("key"));
    settle();
    channel.deliverURL(QStringLiteral("mivo://test-end")); // no session: nothing
    EXPECT_EQ(delegate->session().phase(), Phase::idle);

    channel.deliverURL(QStringLiteral("mivo://test"));
    channel.deliverURL(QStringLiteral("mivo://test-end"));
    EXPECT_EQ(delegate->session().phase(), Phase::idle);
    EXPECT_TRUE(log().join(u'\n').contains(QStringLiteral("test ended")));
}

// The panel says how the running session ends: a test session by itself (as its toast says when
// it starts; the key never ends it), a keyed one with the key.
TEST_F(URLCommands, ThePanelSaysHowTheSessionEnds)
{
    struct Case {
        bool test;
        QString line;
        QString symbol;
    };
    const Case cases[] = {
        {true, QStringLiteral("It ends by itself."), QStringLiteral("clock.arrow.circlepath")},
        {false, QStringLiteral("Plug your key in to end the session"), QStringLiteral("key.fill")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        if (c.test) {
            channel.deliverURL(QStringLiteral("mivo://test"));
            settle();
            EXPECT_EQ(toastText("detail"), c.line);
        } else {
            delegate->status().startSession(false);
        }
        ASSERT_TRUE(delegate->session().current());
        ASSERT_EQ(delegate->session().current()->test, c.test);
        bar.click();
        settle();
        ASSERT_TRUE(delegate->popover().isShown());
        QQuickItem* line = findItem(delegate->popover().window()->contentItem(), QStringLiteral("keyEndsLine"));
        ASSERT_TRUE(line);
        EXPECT_EQ(line->property("text").toString(), c.line);
        EXPECT_EQ(line->property("symbol").toString(), c.symbol);
        bar.click();
        delegate->session().end(QStringLiteral("test ended"));
        settle();
    }
}

TEST_F(URLCommands, SnapshotRendersWithTheLiveModel)
{
    channel.deliverURL(QStringLiteral("mivo://snapshot"));
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].live, &delegate->status());
    EXPECT_EQ(snapshots[0].prefix, std::nullopt);
    EXPECT_EQ(snapshots[0].sites, delegate->session().prefs().sites);
}

TEST_F(URLCommands, JoinSetsThePendingCodeAndOpensTheLeagues)
{
    channel.deliverURL(QStringLiteral("mivo://join?c=ab-cd"));
    EXPECT_EQ(pendingCode, QStringLiteral("AB-CD"));
    EXPECT_EQ(delegate->status().section(), MivoSection::leagues);

    pendingCode.reset();
    delegate->status().setSection(MivoSection::home);
    channel.deliverURL(QStringLiteral("mivo://join?code=&c=zz"));
    EXPECT_EQ(pendingCode, std::nullopt);
    EXPECT_EQ(delegate->status().section(), MivoSection::leagues);
}

TEST_F(URLCommands, CheckUpdatesStartsTheUpdaterAndChecks)
{
    Updates fresh;
    delegate->updates = &fresh;
    const int before = updater.started;
    channel.deliverURL(QStringLiteral("mivo://check-updates"));
    EXPECT_EQ(updater.started, before + 1);
    EXPECT_EQ(updater.checks, 1);
    channel.deliverURL(QStringLiteral("mivo://check-updates"));
    EXPECT_EQ(updater.started, before + 1);
    EXPECT_EQ(updater.checks, 2);
}

TEST_F(URLCommands, UnknownHostsAndURLsWithoutHostAreLoggedAndIgnored)
{
    const QStringList ignored{QStringLiteral("mivo://TEST"), QStringLiteral("mivo:test"),
                              QStringLiteral("mivo://launch-rockets?now=1"), QStringLiteral("mivo://test%2Dend")};
    for (const QString& url : ignored)
        channel.deliverURL(url);
    EXPECT_EQ(delegate->session().phase(), Phase::idle);
    QStringList expected;
    for (const QString& url : ignored)
        if (url != QStringLiteral("mivo://test%2Dend"))
            expected << QStringLiteral("ignored URL ") + url.section(QLatin1Char('?'), 0, 0)
                            + (url.contains(QLatin1Char('?')) ? QStringLiteral("?…") : QString());
    // "test%2Dend" decodes to the command "test-end": no session, so nothing happens silently.
    EXPECT_EQ(log(), expected);
}

// Any web page can open a command URL: what the log keeps of an ignored one is short, and on one
// line.
TEST_F(URLCommands, AnIgnoredURLIsLoggedAsAShortPrefixOnOneLine)
{
    const QString longURL = QStringLiteral("mivo://flood?x=") + QStringLiteral("a").repeated(64 * 1024 - 20);
    // A character of two code units at the cut stays whole or goes whole.
    const QString emojiAtCut = QStringLiteral("mivo://") + QStringLiteral("b").repeated(92) + QString::fromUtf8("\U0001F600tail");
    channel.deliverURL(longURL);
    channel.deliverURL(emojiAtCut);
    const QString longPath = QStringLiteral("mivo://") + QStringLiteral("c").repeated(200) + QStringLiteral("?d=1");
    channel.deliverURL(longPath);
    channel.deliverURL(QStringLiteral("mivo://x/a\nMivo 9.9 started from /fake\r"));
    channel.deliverURL(QStringLiteral("mivo:short"));
    // A query or fragment may carry a secret: a sign-in callback without its host is ignored, and
    // its token never reaches the log.
    channel.deliverURL(QStringLiteral("mivo:cloud-signin?ckWebAuthToken=SECRET-TOKEN"));
    channel.deliverURL(QStringLiteral("mivo://nothing#c=INVITE"));
    EXPECT_EQ(log(), (QStringList{
                         QStringLiteral("ignored URL mivo://flood?") + QChar(0x2026),
                         QStringLiteral("ignored URL ") + emojiAtCut.left(99) + QChar(0x2026),
                         QStringLiteral("ignored URL ") + longPath.left(100) + QChar(0x2026),
                         QStringLiteral("ignored URL mivo://x/a Mivo 9.9 started from /fake "),
                         QStringLiteral("ignored URL mivo:short"),
                         QStringLiteral("ignored URL mivo:cloud-signin?") + QChar(0x2026),
                         QStringLiteral("ignored URL mivo://nothing#") + QChar(0x2026),
                     }));
}

TEST_F(URLCommands, MalformedURLsAreDroppedSilently)
{
    for (const QString& url : {QStringLiteral("not a url"), QStringLiteral("mivo://join?c=%zz"), QString()})
        channel.deliverURL(url);
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(pendingCode, std::nullopt);
}

TEST_F(URLCommands, HugeQueriesAreHandledWithinTheLimits)
{
    const QString many = QStringLiteral("x.example,").repeated(5000);
    channel.deliverURL(QStringLiteral("mivo://join?c=") + QStringLiteral("a").repeated(60000) + QStringLiteral("&") +
                       QStringLiteral("k=v&").repeated(5000));
    EXPECT_EQ(pendingCode, QStringLiteral("A").repeated(12));
    channel.deliverURL(QStringLiteral("mivo://test?minutes=") + QStringLiteral("9").repeated(5000) +
                       QStringLiteral("&sites=") + many);
    ASSERT_TRUE(delegate->session().current());
    EXPECT_EQ(delegate->session().current()->minutes, 2);
}

} // namespace
} // namespace mivo::test
