#pragma once

#include "core/records.h"
#include "core/sessioncontroller.h"
#include "setup/closureproperty.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <functional>
#include <optional>

namespace mivo {

// The sections of the main window, in the order the window lists them. Each is identified by its
// string value ("Home", "Insights", "Leagues", "Blocked list", "History"); the integer values are
// the order of declaration.
enum class MivoSection { home = 0, insights = 1, leagues = 2, blockList = 3, history = 4 };

const std::array<MivoSection, 5>& allSections();
QString sectionString(MivoSection section);
// The section whose string value is exactly `text` (case-sensitive); none for any other text.
std::optional<MivoSection> sectionFromString(const QString& text);
// Sections hash by their string value.
size_t qHash(MivoSection section, size_t seed = 0) noexcept;

// The sections as the views name them: `MivoSection.Home` ... `MivoSection.History` in QML, whose
// enumerations start with a capital. Each has its section's own value, so a view that passes one
// to the model (`openSection`, `section`) means that section whatever the order of the list.
namespace MivoSectionQml {
Q_NAMESPACE
QML_NAMED_ELEMENT(MivoSection)
enum class Value {
    Home = int(MivoSection::home),
    Insights = int(MivoSection::insights),
    Leagues = int(MivoSection::leagues),
    BlockList = int(MivoSection::blockList),
    History = int(MivoSection::history),
};
Q_ENUM_NS(Value)
} // namespace MivoSectionQml

// The section a view's value names; none for a number that names no section.
std::optional<MivoSection> sectionFromView(int value);

// The one observable object that the menu-bar panel and the main window draw from: a copy of the
// session state, the paired key, the filter state and the monthly emergency allowance, a little
// view state (the main window's section, a counter of panel closings), and the action callbacks
// the views call when the user clicks. Views never talk to the session controller directly.
//
// Every observable field is a property with a change signal; a setter emits only when the value
// changes. Callbacks are plain members and notify nobody; their defaults do nothing (and
// `emergencyEnd` returns false), so a model nobody connected is safe to draw and to click.
// Main thread only.
// (Not `final`: the QML type registration derives from it.)
class StatusModel : public QObject, public ClosureProperties {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The status model is made by the application")

    // The section, as a view's MivoSection value.
    Q_PROPERTY(int section READ sectionValue WRITE setSectionValue NOTIFY sectionChanged)
    // "idle", "active" or "ended".
    Q_PROPERTY(QString phase READ phaseText NOTIFY phaseChanged)
    // A date, or undefined when no session runs.
    Q_PROPERTY(QVariant startedAt READ startedAtValue NOTIFY startedAtChanged)
    Q_PROPERTY(QStringList sites READ sites NOTIFY sitesChanged)
    Q_PROPERTY(QStringList apps READ apps NOTIFY appsChanged)
    Q_PROPERTY(bool test READ test NOTIFY testChanged)
    Q_PROPERTY(bool keyPresent READ keyPresent NOTIFY keyPresentChanged)
    Q_PROPERTY(bool filterOK READ filterOK NOTIFY filterOKChanged)
    // A duration text, or undefined.
    Q_PROPERTY(QVariant lastLength READ lastLengthValue NOTIFY lastLengthChanged)
    Q_PROPERTY(double activeSeconds READ activeSeconds NOTIFY activeSecondsChanged)
    Q_PROPERTY(bool counting READ counting NOTIFY countingChanged)
    Q_PROPERTY(int temptations READ temptations NOTIFY temptationsChanged)
    // Hour key -> seconds.
    Q_PROPERTY(QVariantMap activeByHour READ activeByHourValue NOTIFY activeByHourChanged)
    // Oldest first; each entry a map with "at" (date) and "what" (string).
    Q_PROPERTY(QVariantList temptationLog READ temptationLogValue NOTIFY temptationLogChanged)
    Q_PROPERTY(bool pairingMode READ pairingMode NOTIFY pairingModeChanged)
    // The last four characters of the paired key's serial, or undefined.
    Q_PROPERTY(QVariant pairedKey READ pairedKeyValue NOTIFY pairedKeyChanged)
    Q_PROPERTY(int emergencyLeft READ emergencyLeft NOTIFY emergencyLeftChanged)
    Q_PROPERTY(int panelClosed READ panelClosed NOTIFY panelClosedChanged)
    Q_PROPERTY(QDateTime emergencyResets READ emergencyResets NOTIFY emergencyResetsChanged)
    // true, false, or undefined when the iPhone's state is unknown.
    Q_PROPERTY(QVariant phoneFocusing READ phoneFocusingValue NOTIFY phoneFocusingChanged)
    // Whether the cloud account that phone sync uses is signed in; undefined until known.
    Q_PROPERTY(QVariant cloudSignedIn READ cloudSignedInValue NOTIFY cloudSignedInChanged)

public:
    using Phase = SessionController::Phase;

    // The initial values; `emergencyResets` is the start of next month at this moment.
    explicit StatusModel(QObject* parent = nullptr);

    // Observable fields.
    MivoSection section() const { return section_; }
    void setSection(MivoSection section);
    Phase phase() const { return phase_; }
    void setPhase(Phase phase);
    std::optional<QDateTime> startedAt() const { return startedAt_; }
    void setStartedAt(const std::optional<QDateTime>& startedAt);
    QStringList sites() const { return sites_; }
    void setSites(const QStringList& sites);
    QStringList apps() const { return apps_; }
    void setApps(const QStringList& apps);
    bool test() const { return test_; }
    void setTest(bool test);
    bool keyPresent() const { return keyPresent_; }
    void setKeyPresent(bool keyPresent);
    bool filterOK() const { return filterOK_; }
    void setFilterOK(bool filterOK);
    std::optional<QString> lastLength() const { return lastLength_; }
    void setLastLength(const std::optional<QString>& lastLength);
    double activeSeconds() const { return activeSeconds_; }
    void setActiveSeconds(double activeSeconds);
    bool counting() const { return counting_; }
    void setCounting(bool counting);
    int temptations() const { return temptations_; }
    void setTemptations(int temptations);
    QMap<QString, double> activeByHour() const { return activeByHour_; }
    void setActiveByHour(const QMap<QString, double>& activeByHour);
    QList<Temptation> temptationLog() const { return temptationLog_; }
    void setTemptationLog(const QList<Temptation>& temptationLog);
    // The counts per name of the temptations past the log (a long session lists only its first
    // ones); `temptations` counts them too.
    QMap<QString, qint64> unlistedTemptations() const { return unlistedTemptations_; }
    void setUnlistedTemptations(const QMap<QString, qint64>& unlistedTemptations);
    bool pairingMode() const { return pairingMode_; }
    void setPairingMode(bool pairingMode);
    std::optional<QString> pairedKey() const { return pairedKey_; }
    void setPairedKey(const std::optional<QString>& pairedKey);
    int emergencyLeft() const { return emergencyLeft_; }
    void setEmergencyLeft(int emergencyLeft);
    int panelClosed() const { return panelClosed_; }
    void setPanelClosed(int panelClosed);
    QDateTime emergencyResets() const { return emergencyResets_; }
    void setEmergencyResets(const QDateTime& emergencyResets);
    std::optional<bool> phoneFocusing() const { return phoneFocusing_; }
    void setPhoneFocusing(std::optional<bool> phoneFocusing);
    std::optional<bool> cloudSignedIn() const { return cloudSignedIn_; }
    void setCloudSignedIn(std::optional<bool> cloudSignedIn);

    // Action callbacks, set once by the application's main set-up.
    std::function<void()> startPairing = [] {};
    std::function<void()> cancelPairing = [] {};
    std::function<bool()> emergencyEnd = [] { return false; };
    std::function<void(MivoSection)> open = [](MivoSection) {};
    std::function<void()> checkUpdates = [] {};
    std::function<void()> setUpFilter = [] {};
    std::function<void(bool everywhere)> startSession = [](bool) {};
    std::function<void()> cloudSignIn = [] {};
    std::function<void()> cloudSignOut = [] {};

    // The callbacks without arguments by name: "startPairing", "cancelPairing", "checkUpdates",
    // "setUpFilter", "cloudSignIn", "cloudSignOut".
    std::function<void()>* closureProperty(const QString& name) override;

    // What views call; each runs the callback stored at the moment of the call.
    // A value that names no section does nothing.
    Q_INVOKABLE void openSection(mivo::MivoSectionQml::Value section);
    Q_INVOKABLE void requestStartSession(bool everywhere);
    Q_INVOKABLE void requestSetUpFilter();
    Q_INVOKABLE void requestCheckUpdates();
    Q_INVOKABLE bool requestEmergencyEnd();
    Q_INVOKABLE void requestCloudSignIn();
    Q_INVOKABLE void requestCloudSignOut();

    // The string values of all sections, in order.
    Q_INVOKABLE static QStringList sectionNames();

    // Property readers for views.
    int sectionValue() const { return int(section_); }
    void setSectionValue(int value);
    QString phaseText() const { return SessionController::rawValue(phase_); }
    QVariant startedAtValue() const;
    QVariant lastLengthValue() const;
    QVariantMap activeByHourValue() const;
    QVariantList temptationLogValue() const;
    QVariant pairedKeyValue() const;
    QVariant phoneFocusingValue() const;
    QVariant cloudSignedInValue() const;

signals:
    void sectionChanged();
    void phaseChanged();
    void startedAtChanged();
    void sitesChanged();
    void appsChanged();
    void testChanged();
    void keyPresentChanged();
    void filterOKChanged();
    void lastLengthChanged();
    void activeSecondsChanged();
    void countingChanged();
    void temptationsChanged();
    void activeByHourChanged();
    void temptationLogChanged();
    void unlistedTemptationsChanged();
    void pairingModeChanged();
    void pairedKeyChanged();
    void emergencyLeftChanged();
    void panelClosedChanged();
    void emergencyResetsChanged();
    void phoneFocusingChanged();
    void cloudSignedInChanged();

private:
    MivoSection section_ = MivoSection::home;
    Phase phase_ = Phase::idle;
    std::optional<QDateTime> startedAt_;
    QStringList sites_;
    QStringList apps_;
    bool test_ = false;
    bool keyPresent_ = false;
    bool filterOK_ = true;
    std::optional<QString> lastLength_;
    double activeSeconds_ = 0;
    bool counting_ = true;
    int temptations_ = 0;
    QMap<QString, double> activeByHour_;
    QList<Temptation> temptationLog_;
    QMap<QString, qint64> unlistedTemptations_;
    bool pairingMode_ = false;
    std::optional<QString> pairedKey_;
    int emergencyLeft_ = 5;
    int panelClosed_ = 0;
    QDateTime emergencyResets_;
    std::optional<bool> phoneFocusing_;
    std::optional<bool> cloudSignedIn_;
};

} // namespace mivo
