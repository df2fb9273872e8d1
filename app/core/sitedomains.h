#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mivo {

// Reduces a typed site ("Example.com", "www.example.com", "https://example.com:8080/a?b#c") to its
// bare lower-case host name, or nothing when the text cannot name a host (no dot, empty, longer
// than 253 user-perceived characters, or a character other than a letter, a number, "." or "-").
// Non-ASCII names stay as they are. Pure; callable from any thread.
std::optional<QString> normalizeHost(const QString& text);

// True when every character of the text is a letter or a number (any script), "." or "-".
bool hostCharactersValid(const QString& text);

// normalizeHost of each site in order; rejected sites are dropped, duplicates are kept.
QStringList normalizeSites(const QStringList& sites);

// One row of the built-in companion table: a well-known site and every domain it needs, the key
// itself first.
struct CompanionRow {
    QString key;
    QStringList domains;
};

// The built-in companion table (7 rows), built once on first use and never changed.
const QList<CompanionRow>& companionDomains();

// The normalised sites, each replaced by its companion row when it is a key of the table, without
// duplicates, in order of first appearance.
QStringList expandWithCompanions(const QStringList& sites);

// True when the host (lower-cased, trailing dots removed) equals an entry of domains or is a
// subdomain of one. The entries are expected to be normalised already. Callable from any thread.
bool hostMatches(const QString& host, const QStringList& domains);

} // namespace mivo
