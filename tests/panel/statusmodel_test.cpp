// The status model: its initial values, one change signal per real change of each field, the
// do-nothing callbacks of a model nobody connected, callbacks read at the moment of the call, and
// the main window's sections.
#include "panel/statusmodel.h"
#include "support/faketime.h"

#include "setup/closureproperty.h"

#include <QMetaEnum>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace mivo::test {
namespace {

TEST(StatusModel, StartsIdleWithTheInitialValues)
{
    FakeTime time(QDateTime(QDate(2026, 12, 17), QTime(10, 0), Qt::LocalTime));
    StatusModel m;
    EXPECT_EQ(m.section(), MivoSection::home);
    EXPECT_EQ(m.phase(), StatusModel::Phase::idle);
    EXPECT_EQ(m.property("phase").toString(), QStringLiteral("idle"));
    EXPECT_FALSE(m.startedAt());
    EXPECT_FALSE(m.property("startedAt").isValid());
    EXPECT_TRUE(m.sites().isEmpty());
    EXPECT_TRUE(m.apps().isEmpty());
    EXPECT_FALSE(m.test());
    EXPECT_FALSE(m.keyPresent());
    EXPECT_TRUE(m.filterOK());
    EXPECT_FALSE(m.lastLength());
    EXPECT_EQ(m.activeSeconds(), 0);
    EXPECT_TRUE(m.counting());
    EXPECT_EQ(m.temptations(), 0);
    EXPECT_TRUE(m.activeByHour().isEmpty());
    EXPECT_TRUE(m.temptationLog().isEmpty());
    EXPECT_FALSE(m.pairingMode());
    EXPECT_FALSE(m.pairedKey());
    EXPECT_FALSE(m.property("pairedKey").isValid());
    EXPECT_EQ(m.emergencyLeft(), 5);
    EXPECT_EQ(m.panelClosed(), 0);
    EXPECT_EQ(m.emergencyResets(), QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::LocalTime));
    EXPECT_FALSE(m.phoneFocusing());
    EXPECT_FALSE(m.property("phoneFocusing").isValid());
}

// One observable field: a setter call with a new value, the same value again, then another.
struct FieldCase {
    const char* property;
    std::function<void(StatusModel&)> setFirst;
    std::function<void(StatusModel&)> setSecond;
};

TEST(StatusModel, EachSetterEmitsOncePerRealChange)
{
    const QDateTime t1 = QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);
    const QDateTime t2 = t1.addSecs(60);
    const std::vector<FieldCase> cases = {
        {"section", [](StatusModel& m) { m.setSection(MivoSection::history); },
         [](StatusModel& m) { m.setSection(MivoSection::leagues); }},
        {"phase", [](StatusModel& m) { m.setPhase(StatusModel::Phase::active); },
         [](StatusModel& m) { m.setPhase(StatusModel::Phase::ended); }},
        {"startedAt", [&](StatusModel& m) { m.setStartedAt(t1); },
         [&](StatusModel& m) { m.setStartedAt(std::nullopt); }},
        {"sites", [](StatusModel& m) { m.setSites({"a.com"}); },
         [](StatusModel& m) { m.setSites({"a.com", "b.com"}); }},
        {"apps", [](StatusModel& m) { m.setApps({"Slack"}); }, [](StatusModel& m) { m.setApps({}); }},
        {"test", [](StatusModel& m) { m.setTest(true); }, [](StatusModel& m) { m.setTest(false); }},
        {"keyPresent", [](StatusModel& m) { m.setKeyPresent(true); },
         [](StatusModel& m) { m.setKeyPresent(false); }},
        {"filterOK", [](StatusModel& m) { m.setFilterOK(false); }, [](StatusModel& m) { m.setFilterOK(true); }},
        {"lastLength", [](StatusModel& m) { m.setLastLength(QStringLiteral("1 h 12 min")); },
         [](StatusModel& m) { m.setLastLength(QString()); }},
        {"activeSeconds", [](StatusModel& m) { m.setActiveSeconds(12); },
         [](StatusModel& m) { m.setActiveSeconds(13); }},
        {"counting", [](StatusModel& m) { m.setCounting(false); }, [](StatusModel& m) { m.setCounting(true); }},
        {"temptations", [](StatusModel& m) { m.setTemptations(3); }, [](StatusModel& m) { m.setTemptations(4); }},
        {"activeByHour", [](StatusModel& m) { m.setActiveByHour({{"2026-05-01 09", 60.0}}); },
         [](StatusModel& m) { m.setActiveByHour({{"2026-05-01 09", 61.0}}); }},
        {"temptationLog", [&](StatusModel& m) { m.setTemptationLog({Temptation{t1, "x.com"}}); },
         [&](StatusModel& m) { m.setTemptationLog({Temptation{t2, "x.com"}}); }},
        {"pairingMode", [](StatusModel& m) { m.setPairingMode(true); },
         [](StatusModel& m) { m.setPairingMode(false); }},
        {"pairedKey", [](StatusModel& m) { m.setPairedKey(QStringLiteral("3816")); },
         [](StatusModel& m) { m.setPairedKey(std::nullopt); }},
        {"emergencyLeft", [](StatusModel& m) { m.setEmergencyLeft(4); },
         [](StatusModel& m) { m.setEmergencyLeft(0); }},
        {"panelClosed", [](StatusModel& m) { m.setPanelClosed(1); }, [](StatusModel& m) { m.setPanelClosed(2); }},
        {"emergencyResets", [&](StatusModel& m) { m.setEmergencyResets(t1); },
         [&](StatusModel& m) { m.setEmergencyResets(t2); }},
        {"phoneFocusing", [](StatusModel& m) { m.setPhoneFocusing(false); },
         [](StatusModel& m) { m.setPhoneFocusing(std::nullopt); }},
        {"cloudSignedIn", [](StatusModel& m) { m.setCloudSignedIn(false); },
         [](StatusModel& m) { m.setCloudSignedIn(true); }},
    };
    StatusModel m;
    const QMetaObject* meta = m.metaObject();
    ASSERT_EQ(meta->propertyCount() - meta->propertyOffset(), int(cases.size()));
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.property);
        const QMetaProperty property = meta->property(meta->indexOfProperty(c.property));
        ASSERT_TRUE(property.hasNotifySignal());
        QSignalSpy spy(&m, property.notifySignal());
        c.setFirst(m);
        EXPECT_EQ(spy.count(), 1);
        const QVariant first = property.read(&m);
        c.setFirst(m);
        EXPECT_EQ(spy.count(), 1); // the same value again: no change, no signal
        c.setSecond(m);
        EXPECT_EQ(spy.count(), 2);
        EXPECT_NE(property.read(&m), first);
        c.setSecond(m);
        EXPECT_EQ(spy.count(), 2);
    }
}

TEST(StatusModel, OptionalFieldsTellNoneFromAValue)
{
    StatusModel m;
    QSignalSpy key(&m, &StatusModel::pairedKeyChanged);
    m.setPairedKey(QString()); // an empty serial tail is a value, not "no key"
    EXPECT_EQ(key.count(), 1);
    EXPECT_TRUE(m.pairedKey());
    EXPECT_TRUE(m.property("pairedKey").isValid());

    QSignalSpy phone(&m, &StatusModel::phoneFocusingChanged);
    m.setPhoneFocusing(false);
    m.setPhoneFocusing(true);
    m.setPhoneFocusing(std::nullopt);
    EXPECT_EQ(phone.count(), 3);

    QSignalSpy started(&m, &StatusModel::startedAtChanged);
    m.setStartedAt(QDateTime()); // an invalid date is no date
    EXPECT_EQ(started.count(), 0);
    EXPECT_FALSE(m.startedAt());

    QSignalSpy seconds(&m, &StatusModel::activeSecondsChanged);
    m.setActiveSeconds(std::nan(""));
    m.setActiveSeconds(std::nan(""));
    EXPECT_EQ(seconds.count(), 1);
}

TEST(StatusModel, CallbacksOfAModelNobodyConnectedDoNothing)
{
    StatusModel m;
    QSignalSpy phase(&m, &StatusModel::phaseChanged);
    EXPECT_FALSE(m.emergencyEnd());
    EXPECT_FALSE(m.requestEmergencyEnd());
    m.startPairing();
    m.cancelPairing();
    m.open(MivoSection::insights);
    m.checkUpdates();
    m.setUpFilter();
    m.startSession(true);
    m.openSection(MivoSectionQml::Value::History);
    m.requestStartSession(false);
    m.requestSetUpFilter();
    m.requestCheckUpdates();
    EXPECT_EQ(phase.count(), 0);
    EXPECT_EQ(m.emergencyLeft(), 5);
    // Emptied callbacks are safe too.
    m.emergencyEnd = nullptr;
    m.open = nullptr;
    EXPECT_FALSE(m.requestEmergencyEnd());
    m.openSection(MivoSectionQml::Value::Home);
}

TEST(StatusModel, CallbacksAreReadWhenCalledNotWhenTheCallerWasMade)
{
    StatusModel m;
    std::vector<QString> calls;
    // A "button" made now, that calls by name when clicked later.
    auto pairButton = [&m] { return callClosureProperty(&m, QStringLiteral("startPairing")); };
    m.startPairing = [&] { calls.push_back(QStringLiteral("first")); };
    EXPECT_TRUE(pairButton());
    m.startPairing = [&] { calls.push_back(QStringLiteral("second")); };
    EXPECT_TRUE(pairButton());
    m.cancelPairing = [&] { calls.push_back(QStringLiteral("cancel")); };
    EXPECT_TRUE(callClosureProperty(&m, QStringLiteral("cancelPairing")));
    EXPECT_EQ(calls, (std::vector<QString>{"first", "second", "cancel"}));

    // Unknown names, callbacks with arguments, empty callbacks and objects that hold no
    // callbacks call nothing.
    EXPECT_FALSE(callClosureProperty(&m, QStringLiteral("startSession")));
    EXPECT_FALSE(callClosureProperty(&m, QStringLiteral("nothing")));
    m.startPairing = nullptr;
    EXPECT_FALSE(callClosureProperty(&m, QStringLiteral("startPairing")));
    QObject plain;
    EXPECT_FALSE(callClosureProperty(&plain, QStringLiteral("startPairing")));
    EXPECT_FALSE(callClosureProperty(nullptr, QStringLiteral("startPairing")));
    EXPECT_EQ(calls.size(), 3u);

    // A callback that replaces itself while running finishes, and the next call runs the new one.
    m.setUpFilter = [&] {
        calls.push_back(QStringLiteral("old"));
        m.setUpFilter = [&] { calls.push_back(QStringLiteral("new")); };
        calls.push_back(QStringLiteral("old still running"));
    };
    m.requestSetUpFilter();
    m.requestSetUpFilter();
    EXPECT_EQ(calls, (std::vector<QString>{"first", "second", "cancel", "old", "old still running", "new"}));
}

TEST(StatusModel, ViewRequestsReachTheCallbacks)
{
    StatusModel m;
    std::vector<MivoSection> opened;
    std::vector<bool> started;
    int ends = 0;
    m.open = [&](MivoSection s) { opened.push_back(s); };
    m.startSession = [&](bool everywhere) { started.push_back(everywhere); };
    m.emergencyEnd = [&] { return ++ends == 1; };
    m.openSection(MivoSectionQml::Value::BlockList);
    m.openSection(MivoSectionQml::Value(5)); // not a section
    m.openSection(MivoSectionQml::Value(-1));
    m.openSection(MivoSectionQml::Value::Insights);
    m.requestStartSession(true);
    m.requestStartSession(false);
    EXPECT_TRUE(m.requestEmergencyEnd());
    EXPECT_FALSE(m.requestEmergencyEnd());
    EXPECT_EQ(opened, (std::vector<MivoSection>{MivoSection::blockList, MivoSection::insights}));
    EXPECT_EQ(started, (std::vector<bool>{true, false}));
}

TEST(MivoSection, StringValuesOrderAndLookup)
{
    EXPECT_EQ(StatusModel::sectionNames(),
              (QStringList{"Home", "Insights", "Leagues", "Blocked list", "History"}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(int(allSections()[size_t(i)]), i);
    EXPECT_EQ(sectionFromString(QStringLiteral("Blocked list")), MivoSection::blockList);
    EXPECT_EQ(sectionFromString(QStringLiteral("Home")), MivoSection::home);
    for (const char* text : {"blocked list", "BLOCKED LIST", "Blockedlist", "Blocked  list", " Home", "", "home"})
        EXPECT_FALSE(sectionFromString(QString::fromUtf8(text))) << text;
    EXPECT_EQ(qHash(MivoSection::history, 7), qHash(QStringLiteral("History"), 7));

    StatusModel m;
    QSignalSpy spy(&m, &StatusModel::sectionChanged);
    EXPECT_TRUE(m.setProperty("section", 4));
    EXPECT_EQ(m.section(), MivoSection::history);
    m.setProperty("section", 9); // no such section: unchanged
    m.setProperty("section", -1);
    EXPECT_EQ(m.section(), MivoSection::history);
    EXPECT_EQ(spy.count(), 1);
}

TEST(MivoSection, TheViewsNamesAreTheSections)
{
    // Every name the views use stands for the section of the same name, and every section has one.
    const QMetaEnum names = QMetaEnum::fromType<MivoSectionQml::Value>();
    EXPECT_STREQ(names.scope(), "mivo::MivoSectionQml");
    ASSERT_EQ(names.keyCount(), int(allSections().size()));
    const std::pair<const char*, MivoSection> expected[] = {{"Home", MivoSection::home},
                                                            {"Insights", MivoSection::insights},
                                                            {"Leagues", MivoSection::leagues},
                                                            {"BlockList", MivoSection::blockList},
                                                            {"History", MivoSection::history}};
    for (const auto& [name, section] : expected) {
        SCOPED_TRACE(name);
        bool ok = false;
        const int value = names.keyToValue(name, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(sectionFromView(value), section);
    }
    for (const int value : {-1, 5, 100})
        EXPECT_FALSE(sectionFromView(value)) << value;
}

} // namespace
} // namespace mivo::test
