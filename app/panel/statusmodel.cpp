#include "panel/statusmodel.h"

#include "core/calendar.h"
#include "platform/clock.h"

#include <QHashFunctions>

#include <cmath>

namespace mivo {

const std::array<MivoSection, 5>& allSections()
{
    static const std::array<MivoSection, 5> all{MivoSection::home, MivoSection::insights,
                                                 MivoSection::leagues, MivoSection::blockList,
                                                 MivoSection::history};
    return all;
}

QString sectionString(MivoSection section)
{
    switch (section) {
    case MivoSection::home:
        return QStringLiteral("Home");
    case MivoSection::insights:
        return QStringLiteral("Insights");
    case MivoSection::leagues:
        return QStringLiteral("Leagues");
    case MivoSection::blockList:
        return QStringLiteral("Blocked list");
    case MivoSection::history:
        return QStringLiteral("History");
    }
    return QStringLiteral("Home");
}

std::optional<MivoSection> sectionFromString(const QString& text)
{
    for (const MivoSection section : allSections()) {
        if (sectionString(section) == text)
            return section;
    }
    return std::nullopt;
}

std::optional<MivoSection> sectionFromView(int value)
{
    for (const MivoSection section : allSections()) {
        if (int(section) == value)
            return section;
    }
    return std::nullopt;
}

size_t qHash(MivoSection section, size_t seed) noexcept
{
    return ::qHash(sectionString(section), seed);
}

namespace {

// Sets `field` and emits `changed` only when the value differs.
template <typename T, typename Signal>
void assign(StatusModel* model, T& field, const T& value, Signal changed)
{
    if (field == value)
        return;
    field = value;
    emit(model->*changed)();
}

} // namespace

StatusModel::StatusModel(QObject* parent)
    : QObject(parent), emergencyResets_(startOfNextMonth(now()))
{
}

void StatusModel::setSection(MivoSection section)
{
    assign(this, section_, section, &StatusModel::sectionChanged);
}

void StatusModel::setSectionValue(int value)
{
    if (const std::optional<MivoSection> section = sectionFromView(value))
        setSection(*section);
}

void StatusModel::setPhase(Phase phase)
{
    assign(this, phase_, phase, &StatusModel::phaseChanged);
}

void StatusModel::setStartedAt(const std::optional<QDateTime>& startedAt)
{
    // An invalid date is no date.
    std::optional<QDateTime> value = startedAt;
    if (value && !value->isValid())
        value.reset();
    assign(this, startedAt_, value, &StatusModel::startedAtChanged);
}

void StatusModel::setSites(const QStringList& sites)
{
    assign(this, sites_, sites, &StatusModel::sitesChanged);
}

void StatusModel::setApps(const QStringList& apps)
{
    assign(this, apps_, apps, &StatusModel::appsChanged);
}

void StatusModel::setTest(bool test)
{
    assign(this, test_, test, &StatusModel::testChanged);
}

void StatusModel::setKeyPresent(bool keyPresent)
{
    assign(this, keyPresent_, keyPresent, &StatusModel::keyPresentChanged);
}

void StatusModel::setFilterOK(bool filterOK)
{
    assign(this, filterOK_, filterOK, &StatusModel::filterOKChanged);
}

void StatusModel::setLastLength(const std::optional<QString>& lastLength)
{
    assign(this, lastLength_, lastLength, &StatusModel::lastLengthChanged);
}

void StatusModel::setActiveSeconds(double activeSeconds)
{
    // Not a number is never equal to itself; one such value is enough.
    if (std::isnan(activeSeconds) && std::isnan(activeSeconds_))
        return;
    assign(this, activeSeconds_, activeSeconds, &StatusModel::activeSecondsChanged);
}

void StatusModel::setCounting(bool counting)
{
    assign(this, counting_, counting, &StatusModel::countingChanged);
}

void StatusModel::setTemptations(int temptations)
{
    assign(this, temptations_, temptations, &StatusModel::temptationsChanged);
}

void StatusModel::setActiveByHour(const QMap<QString, double>& activeByHour)
{
    assign(this, activeByHour_, activeByHour, &StatusModel::activeByHourChanged);
}

void StatusModel::setTemptationLog(const QList<Temptation>& temptationLog)
{
    assign(this, temptationLog_, temptationLog, &StatusModel::temptationLogChanged);
}

void StatusModel::setUnlistedTemptations(const QMap<QString, qint64>& unlistedTemptations)
{
    assign(this, unlistedTemptations_, unlistedTemptations, &StatusModel::unlistedTemptationsChanged);
}

void StatusModel::setPairingMode(bool pairingMode)
{
    assign(this, pairingMode_, pairingMode, &StatusModel::pairingModeChanged);
}

void StatusModel::setPairedKey(const std::optional<QString>& pairedKey)
{
    assign(this, pairedKey_, pairedKey, &StatusModel::pairedKeyChanged);
}

void StatusModel::setEmergencyLeft(int emergencyLeft)
{
    assign(this, emergencyLeft_, emergencyLeft, &StatusModel::emergencyLeftChanged);
}

void StatusModel::setPanelClosed(int panelClosed)
{
    assign(this, panelClosed_, panelClosed, &StatusModel::panelClosedChanged);
}

void StatusModel::setEmergencyResets(const QDateTime& emergencyResets)
{
    assign(this, emergencyResets_, emergencyResets, &StatusModel::emergencyResetsChanged);
}

void StatusModel::setPhoneFocusing(std::optional<bool> phoneFocusing)
{
    assign(this, phoneFocusing_, phoneFocusing, &StatusModel::phoneFocusingChanged);
}

void StatusModel::setCloudSignedIn(std::optional<bool> cloudSignedIn)
{
    assign(this, cloudSignedIn_, cloudSignedIn, &StatusModel::cloudSignedInChanged);
}

std::function<void()>* StatusModel::closureProperty(const QString& name)
{
    if (name == QLatin1String("startPairing"))
        return &startPairing;
    if (name == QLatin1String("cancelPairing"))
        return &cancelPairing;
    if (name == QLatin1String("checkUpdates"))
        return &checkUpdates;
    if (name == QLatin1String("setUpFilter"))
        return &setUpFilter;
    if (name == QLatin1String("cloudSignIn"))
        return &cloudSignIn;
    if (name == QLatin1String("cloudSignOut"))
        return &cloudSignOut;
    return nullptr;
}

void StatusModel::openSection(MivoSectionQml::Value section)
{
    const std::optional<MivoSection> value = sectionFromView(int(section));
    if (!value)
        return;
    const auto callback = open;
    if (callback)
        callback(*value);
}

void StatusModel::requestStartSession(bool everywhere)
{
    const auto callback = startSession;
    if (callback)
        callback(everywhere);
}

void StatusModel::requestSetUpFilter()
{
    const auto callback = setUpFilter;
    if (callback)
        callback();
}

void StatusModel::requestCheckUpdates()
{
    const auto callback = checkUpdates;
    if (callback)
        callback();
}

void StatusModel::requestCloudSignIn()
{
    const auto callback = cloudSignIn;
    if (callback)
        callback();
}

void StatusModel::requestCloudSignOut()
{
    const auto callback = cloudSignOut;
    if (callback)
        callback();
}

bool StatusModel::requestEmergencyEnd()
{
    const auto callback = emergencyEnd;
    return callback ? callback() : false;
}

QStringList StatusModel::sectionNames()
{
    QStringList names;
    for (const MivoSection section : allSections())
        names.append(sectionString(section));
    return names;
}

QVariant StatusModel::startedAtValue() const
{
    return startedAt_ ? QVariant(*startedAt_) : QVariant();
}

QVariant StatusModel::lastLengthValue() const
{
    return lastLength_ ? QVariant(*lastLength_) : QVariant();
}

QVariantMap StatusModel::activeByHourValue() const
{
    QVariantMap map;
    for (auto it = activeByHour_.cbegin(); it != activeByHour_.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QVariantList StatusModel::temptationLogValue() const
{
    QVariantList list;
    for (const Temptation& temptation : temptationLog_)
        list.append(QVariantMap{{QStringLiteral("at"), temptation.at}, {QStringLiteral("what"), temptation.what}});
    return list;
}

QVariant StatusModel::pairedKeyValue() const
{
    return pairedKey_ ? QVariant(*pairedKey_) : QVariant();
}

QVariant StatusModel::phoneFocusingValue() const
{
    return phoneFocusing_ ? QVariant(*phoneFocusing_) : QVariant();
}

QVariant StatusModel::cloudSignedInValue() const
{
    return cloudSignedIn_ ? QVariant(*cloudSignedIn_) : QVariant();
}

} // namespace mivo
