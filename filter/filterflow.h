#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace mivo::filter {

// The remote end of a flow: a host (name or address) and a port, both as text.
struct FilterEndpoint {
    QString hostname;
    QString port;
    // "host:port", with an IPv6 address in brackets.
    QString description() const;
};

// A new network flow as the flow source reports it.
struct FilterFlow {
    // A socket flow (a connection of a program); anything else is never looked at.
    bool isSocketFlow = true;
    // The host name the program asked for; empty when unknown.
    QString remoteHostname;
    // The absolute URL of the flow as the source reports it, when it knows one; empty otherwise.
    // Its host is read as written (see urlHost).
    QString url;
    std::optional<FilterEndpoint> remoteEndpoint;
    // The audit token of the program that opened the flow: eight 32-bit words in host byte
    // order, the sixth being the process identifier.
    std::optional<QByteArray> sourceAppAuditToken;
};

// The first and only verdict of a flow.
enum class FilterVerdict { Allow, Drop };

// The provider configuration the system hands to the filter; only the vendor dictionary is read.
struct ProviderConfiguration {
    std::optional<QJsonObject> vendorConfiguration;
};

// The filter settings the provider asks the system to apply.
struct NetworkRule {
    enum class Protocol { Any, Tcp, Udp };
    enum class Direction { Any, Inbound, Outbound };
    std::optional<QString> remoteNetwork;
    int remotePrefix = 0;
    std::optional<QString> localNetwork;
    int localPrefix = 0;
    Protocol protocol = Protocol::Any;
    Direction direction = Direction::Any;
};

struct FilterRule {
    enum Action { Allow = 1, Drop = 2, RemediateOrDrop = 3, FilterData = 4 };
    NetworkRule networkRule;
    Action action = FilterData;
};

struct FilterSettings {
    std::vector<FilterRule> rules;
    FilterRule::Action defaultAction = FilterRule::Allow;
};

// Builds an audit token that carries a process identifier, as the flow source does for a flow
// that names only its process.
QByteArray auditTokenForPID(qint32 pid);

} // namespace mivo::filter
