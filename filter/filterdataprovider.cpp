/*
 * Decides for each new flow whether to allow or drop it, by looking up its host in a list of
 * blocked domains while a session is active and its end still lies ahead. A configuration set
 * before startFilter() is only stored; startFilter() applies it, and later ones are applied as
 * they are set. Applying parses the vendor object and replaces the session state under lock_, from
 * which the flow decision takes its snapshot. The raw configuration has its own
 * configurationLock_, and the two locks are never held together.
 */
#include "filter/filterdataprovider.h"

#include "filter/filterlog.h"
#include "platform/netext/logtext.h"
#include "platform/netext/urlhost.h"

#include <QJsonArray>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace mivo::filter {

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Lower-cased, without trailing dots.
QString normalizedHost(const QString& host)
{
    // "Example.COM." becomes "example.com", and a host made of dots alone becomes empty, which the
    // matching functions treat as no match.
    QString lowered = host.toLower();
    while (lowered.endsWith(QLatin1Char('.')))
        lowered.chop(1);
    return lowered;
}

// Whole seconds from now to the end, truncated toward zero; a value that is not a finite whole
// number in range is shown as it is rather than converted.
QString secondsText(double seconds)
{
    // 12.9 gives 12 and -3.7 gives -3. The bounds lie just inside the range of qint64, beyond
    // which the conversion would be undefined.
    const double truncated = std::trunc(seconds);
    if (std::isfinite(truncated) && truncated > -9.2e18 && truncated < 9.2e18)
        return QString::number(qint64(truncated));
    return QString::number(seconds);
}

} // namespace

DomainList::DomainList(QStringList domains) : domains_(std::move(domains))
{
    index_.reserve(size_t(domains_.size()));
    // The index holds views into the strings of domains_, not copies, so domains_ must not be
    // changed once it is built.
    for (const QString& domain : std::as_const(domains_))
        index_.insert(QStringView(domain));
}

// Entries are compared exactly as stored, so they must already be lower-case and without a
// trailing dot. The cost depends on the number of dots in the host, not on the length of the list.
bool DomainList::matches(const QString& host) const
{
    const QString lowered = normalizedHost(host);
    if (lowered.isEmpty() || index_.empty())
        return false;
    const QStringView view(lowered);
    if (index_.contains(view))
        return true;
    // The host ends with "." + entry exactly when the entry is the text after one of its dots.
    for (qsizetype i = 0; i < view.size(); ++i)
        if (view[i] == QLatin1Char('.') && index_.contains(view.sliced(i + 1)))
            return true;
    return false;
}

FilterDataProvider::FilterDataProvider(SecondsClock clock)
    : clock_(std::move(clock)), domains_(std::make_shared<DomainList>())
{
}

FilterDataProvider::~FilterDataProvider() = default;

double FilterDataProvider::systemSeconds()
{
    using namespace std::chrono;
    // Seconds since the Unix epoch with their fraction, the scale on which endsAt is compared when
    // no clock was passed in.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double FilterDataProvider::nowSeconds() const
{
    return clock_ ? clock_() : systemSeconds();
}

std::optional<ProviderConfiguration> FilterDataProvider::filterConfiguration() const
{
    std::lock_guard guard(configurationLock_);
    return filterConfiguration_;
}

void FilterDataProvider::setFilterConfiguration(std::optional<ProviderConfiguration> configuration)
{
    bool observing;
    {
        // The lock covers only the exchange, since filterConfiguration() below takes it again.
        std::lock_guard guard(configurationLock_);
        filterConfiguration_ = std::move(configuration);
        // Before startFilter() has run this is false, and the new value just waits in
        // filterConfiguration_ for it.
        observing = observing_;
    }
    // The observer reads the property again rather than using the value it was handed.
    if (observing)
        applyConfiguration(filterConfiguration());
}

void FilterDataProvider::startFilter(std::function<void(const std::optional<QString>&)> completion)
{
    applyConfiguration(filterConfiguration());
    {
        std::lock_guard guard(configurationLock_);
        observing_ = true;
    }

    // Every outbound flow of any protocol is handed to the filter; the rest is allowed.
    NetworkRule networkRule;
    networkRule.protocol = NetworkRule::Protocol::Any;
    networkRule.direction = NetworkRule::Direction::Outbound;
    FilterSettings settings;
    settings.rules.push_back(FilterRule{networkRule, FilterRule::FilterData});
    settings.defaultAction = FilterRule::Allow;

    // Both paths below end here, so the result is logged and the completion called in the same way
    // whether or not applySettings is set.
    auto finish = [completion = std::move(completion)](const std::optional<QString>& error) {
        if (error)
            qCCritical(filterLog, "apply settings failed: %s", qUtf8Printable(*error));
        else
            qCInfo(filterLog, "filter started");
        if (completion)
            completion(error);
    };
    if (applySettings)
        applySettings(settings, std::move(finish));
    else
        finish(std::nullopt);
}

void FilterDataProvider::stopFilter(qint64 reason, std::function<void()> completion)
{
    qCInfo(filterLog, "filter stopped, reason %lld", static_cast<long long>(reason));
    if (completion)
        completion();
}

// Replaces the whole session state with what the vendor object says. A missing value or one of the
// wrong type falls back to inactive, end 0, no domains or an empty session, so a damaged
// configuration blocks nothing instead of keeping parts of the previous one.
void FilterDataProvider::applyConfiguration(const std::optional<ProviderConfiguration>& configuration)
{
    const QJsonObject vendor = configuration && configuration->vendorConfiguration
                                   ? *configuration->vendorConfiguration
                                   : QJsonObject();
    const QJsonValue activeValue = vendor.value(QStringLiteral("active"));
    const QJsonValue endsAtValue = vendor.value(QStringLiteral("endsAt"));
    const QJsonValue domainsValue = vendor.value(QStringLiteral("domains"));
    const QJsonValue sessionValue = vendor.value(QStringLiteral("sessionID"));

    const bool active = activeValue.isBool() ? activeValue.toBool() : false;
    const double endsAt = endsAtValue.isDouble() ? endsAtValue.toDouble() : 0.0;
    QStringList domains;
    if (domainsValue.isArray()) {
        const QJsonArray array = domainsValue.toArray();
        domains.reserve(array.size());
        for (const QJsonValue& entry : array) {
            if (!entry.isString()) {
                // An array with anything but strings is not a list of domains at all.
                domains.clear();
                break;
            }
            // Lower-cased here because the matching folds only the host's case.
            domains.append(entry.toString().toLower());
        }
    }
    const QString sessionID = sessionValue.isString() ? sessionValue.toString() : QString();
    // Built outside the lock: flows keep being decided on the previous list meanwhile.
    auto list = std::make_shared<const DomainList>(std::move(domains));

    QString summary;
    {
        // All fields change under one lock, so a flow is never judged by the end time of one
        // session and the domains of another. The count restarts with each configuration applied,
        // even an identical one.
        std::lock_guard guard(lock_);
        active_ = active;
        endsAt_ = endsAt;
        domains_ = std::move(list);
        sessionID_ = sessionID;
        blockedCount_ = 0;
        summary = QStringLiteral("active=") + boolText(active_) + QStringLiteral(" session=") + sessionID_;
        // No end time (none written, or 0 as the application writes it between sessions): no
        // seconds to it either.
        if (endsAt_ > 0)
            summary += QStringLiteral(" endsIn=") + secondsText(endsAt_ - nowSeconds()) + QLatin1Char('s');
        summary += QStringLiteral(" domains=") + QString::number(domains_->domains().size());
    }
    qCInfo(filterLog, "config: %s", qUtf8Printable(logSafe(summary)));
}

FilterVerdict FilterDataProvider::handleNewFlow(const FilterFlow& flow)
{
    if (!flow.isSocketFlow)
        return FilterVerdict::Allow;

    bool blocking;
    // Sharing ownership keeps the list alive when applyConfiguration() replaces it meanwhile, so
    // the matching below can run without the lock.
    std::shared_ptr<const DomainList> domains;
    {
        std::lock_guard guard(lock_);
        // NaN never compares greater, so an end that is not a number never blocks.
        blocking = active_ && endsAt_ > nowSeconds();
        domains = domains_;
    }
    if (!blocking)
        return FilterVerdict::Allow;

    // Name lookups (plain and over TLS) must keep working during a session.
    if (flow.remoteEndpoint
        && (flow.remoteEndpoint->port == QLatin1String("53")
            || flow.remoteEndpoint->port == QLatin1String("853")))
        return FilterVerdict::Allow;

    // The flow's own host name takes precedence, and the URL is consulted only when that is empty.
    const QString host = !flow.remoteHostname.isEmpty() ? flow.remoteHostname : urlHost(flow.url);

    if (!domains->matches(host)) {
        // An empty host never matches, so such a flow is let through; the log line is the only
        // trace of it.
        if (host.isEmpty()) {
            const QString endpoint =
                flow.remoteEndpoint ? flow.remoteEndpoint->description() : QStringLiteral("-");
            qCInfo(filterLog, "nohost ep=%s pid=%d", qUtf8Printable(logSafe(endpoint)),
                   int(auditTokenPID(flow.sourceAppAuditToken)));
        }
        return FilterVerdict::Allow;
    }

    qint64 count;
    {
        // The lock was released for the matching, so it is taken again. Incrementing and reading
        // in one step gives concurrent drops different numbers; if a new configuration came in
        // between, the drop counts towards that one.
        std::lock_guard guard(lock_);
        count = ++blockedCount_;
    }
    const QString endpoint =
        flow.remoteEndpoint ? flow.remoteEndpoint->description() : QStringLiteral("-");
    qCInfo(filterLog, "BLOCK host=%s ep=%s pid=%d n=%lld", qUtf8Printable(logSafe(host)),
           qUtf8Printable(logSafe(endpoint)), int(auditTokenPID(flow.sourceAppAuditToken)),
           static_cast<long long>(count));
    return FilterVerdict::Drop;
}

// Applies the same rule as DomainList::matches() to a plain list by scanning it, with the same
// demands on how entries are written.
bool FilterDataProvider::domainMatches(const QString& host, const QStringList& domains)
{
    const QString lowered = normalizedHost(host);
    if (lowered.isEmpty())
        return false;
    for (const QString& domain : domains) {
        if (lowered == domain)
            return true;
        if (lowered.size() > domain.size() && lowered.endsWith(domain)
            && lowered.at(lowered.size() - domain.size() - 1) == QLatin1Char('.'))
            return true;
    }
    return false;
}

qint32 FilterDataProvider::auditTokenPID(const std::optional<QByteArray>& token)
{
    // An audit token is eight 32-bit words and the process ID is the sixth, at byte 20. Any other
    // size cannot be read that way and gives -1, as does a missing token.
    if (!token || token->size() != 32)
        return -1;
    qint32 pid;
    // Copied in host byte order, since the bytes need not be aligned for a qint32.
    std::memcpy(&pid, token->constData() + 20, sizeof pid);
    return pid;
}

std::shared_ptr<const DomainList> FilterDataProvider::blockingDomains() const
{
    const double at = nowSeconds();
    std::lock_guard guard(lock_);
    // Null means that nothing is being blocked now, which differs from a session with an empty
    // list. The caller shares ownership, so the list stays valid after the session changes.
    return active_ && endsAt_ > at ? domains_ : nullptr;
}

// The same test as for a new flow, but at a moment the caller chooses, so the clock is not
// consulted.
bool FilterDataProvider::blockingAt(double seconds) const
{
    std::lock_guard guard(lock_);
    return active_ && endsAt_ > seconds;
}

bool FilterDataProvider::active() const
{
    std::lock_guard guard(lock_);
    return active_;
}

double FilterDataProvider::endsAt() const
{
    std::lock_guard guard(lock_);
    return endsAt_;
}

QStringList FilterDataProvider::domains() const
{
    std::lock_guard guard(lock_);
    // Gives the lower-cased entries, or an empty list when the configured array was rejected.
    return domains_->domains();
}

QString FilterDataProvider::sessionID() const
{
    std::lock_guard guard(lock_);
    return sessionID_;
}

qint64 FilterDataProvider::blockedCount() const
{
    std::lock_guard guard(lock_);
    // Counts the flows dropped since the latest configuration was applied, not since the filter
    // started.
    return blockedCount_;
}

} // namespace mivo::filter
