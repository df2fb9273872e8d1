#pragma once

#include "filter/filterflow.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace mivo::filter {

// The blocked domains of one configuration, as read (lower-cased, in order), with an index of
// them for the per-flow lookup. Never changed once built, so flows can share it without a lock.
class DomainList {
public:
    DomainList() = default;
    explicit DomainList(QStringList domains);

    const QStringList& domains() const { return domains_; }
    // The same answer as FilterDataProvider::domainMatches(host, domains()), found by looking up
    // the host and each of its dot-suffixes instead of walking the list.
    bool matches(const QString& host) const;

private:
    struct Hash {
        size_t operator()(QStringView view) const noexcept { return qHash(view); }
    };
    QStringList domains_;
    // Views into domains_, which does not change after construction.
    std::unordered_set<QStringView, Hash> index_;
};

// Decides every new outgoing flow from the filter configuration: while a session is active and
// before its end time, a socket flow to a blocked domain or a subdomain of one is dropped;
// everything else is allowed. Thread-safe: the system (the runtime) calls it from several
// threads at once.
class FilterDataProvider final {
public:
    // Seconds since 1970-01-01 00:00:00 UTC, with fractions.
    using SecondsClock = std::function<double()>;
    using SettingsCompletion = std::function<void(const std::optional<QString>& error)>;

    explicit FilterDataProvider(SecondsClock clock = {});
    ~FilterDataProvider();
    FilterDataProvider(const FilterDataProvider&) = delete;
    FilterDataProvider& operator=(const FilterDataProvider&) = delete;

    // The system's side: applies filter settings and answers with an error text on failure.
    // Set by the runtime before start.
    std::function<void(const FilterSettings& settings, SettingsCompletion completion)> applySettings;

    // The provider configuration the system keeps for this filter. Setting it notifies the
    // provider once it has started (it then reads the configuration again).
    std::optional<ProviderConfiguration> filterConfiguration() const;
    void setFilterConfiguration(std::optional<ProviderConfiguration> configuration);

    void startFilter(std::function<void(const std::optional<QString>& error)> completion);
    void stopFilter(qint64 reason, std::function<void()> completion);
    FilterVerdict handleNewFlow(const FilterFlow& flow);

    // Reads a provider configuration into the filter state; none reads as inactive.
    void applyConfiguration(const std::optional<ProviderConfiguration>& configuration);

    // Whether host, or a host below it, is one of domains (already lower-cased): the host is
    // lower-cased and loses its trailing dots; an empty host matches nothing.
    static bool domainMatches(const QString& host, const QStringList& domains);
    // The process identifier of an audit token: the 32-bit word at byte 20 of a 32-byte token;
    // -1 for none or any other length.
    static qint32 auditTokenPID(const std::optional<QByteArray>& token);

    // The blocked domains while blocking (active and before the end time), else null: lets a
    // flow source look at candidate hosts without deciding a flow.
    std::shared_ptr<const DomainList> blockingDomains() const;
    // Whether the configuration blocks at the given time (seconds since 1970).
    bool blockingAt(double seconds) const;

    // The state as last read, for tests and the summary line.
    bool active() const;
    double endsAt() const;
    QStringList domains() const;
    QString sessionID() const;
    qint64 blockedCount() const;

    // The default clock: the system's real time.
    static double systemSeconds();

private:
    double nowSeconds() const;

    SecondsClock clock_;

    // Guards the five configuration fields.
    mutable std::mutex lock_;
    bool active_ = false;
    double endsAt_ = 0;
    std::shared_ptr<const DomainList> domains_;
    QString sessionID_;
    qint64 blockedCount_ = 0;

    // The system's copy of the configuration and the observation of it.
    mutable std::mutex configurationLock_;
    std::optional<ProviderConfiguration> filterConfiguration_;
    bool observing_ = false;
};

} // namespace mivo::filter
