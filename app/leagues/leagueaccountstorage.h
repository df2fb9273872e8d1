#pragma once

#include "leagues/leaguerecords.h"

#include <QString>

#include <optional>

namespace mivo {

// The league account on this computer: the bearer token as one item in the user's keyring, and
// the account itself in "league-account.json" in the data folder. Synchronous; main thread.

inline constexpr char kLeagueTokenService[] = "com.dorvanest.mivo.league";
inline constexpr char kLeagueTokenAccount[] = "token";
inline constexpr char kLeagueTokenLabel[] = "Mivo Leagues";
inline constexpr char kLeagueAccountFileName[] = "league-account.json";

// The stored token; none when there is no item, the keyring cannot be asked, or the item's bytes
// are not UTF-8. Asks the keyring each time; nothing is cached or logged.
std::optional<QString> readToken();
// Replaces the stored token (the old item is deleted first); none only deletes it. A failed add
// is logged with its status, and leaves no token; returns whether the token is stored (true for
// none).
bool saveToken(const std::optional<QString>& token);
// Whether the keyring that keeps the token answers now. When it does not, the reason is logged.
bool keyringAnswers();
// Writes "league-account.json" atomically, or removes it for none. Failures are ignored.
void saveAccount(const std::optional<LeagueAccount>& account);
// The account in "league-account.json"; none when it is missing, unreadable or does not read as
// an account.
std::optional<LeagueAccount> readAccountFile();

} // namespace mivo
