#pragma once

#include "leagues/leaguerecords.h"

#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace mivo {

// The league account on this computer: the bearer token as one item in the user's keyring, and
// the account itself in "league-account.json" in the data folder. Main thread; the keyring is
// reached off it.

inline constexpr char kLeagueTokenService[] = "com.dorvanest.mivo.league";
inline constexpr char kLeagueTokenAccount[] = "token";
inline constexpr char kLeagueTokenLabel[] = "Mivo Leagues";
inline constexpr char kLeagueAccountFileName[] = "league-account.json";

// The stored token, as the keyring last answered: none when there is no item, the item's bytes
// are not UTF-8, or the keyring has not answered (see tokenLoaded). Kept in memory once read or
// saved (never logged). Only when the keyring was never asked is it asked here, on the main
// thread; after a read that got no answer, only loadToken() asks again. The application reads it
// ahead with loadToken().
std::optional<QString> readToken();
// Whether the keyring's answer is in memory: it said there is a token or that there is none, or
// one was saved since. False before the first answer and after a read that timed out or failed,
// which says nothing about whether there is a token.
bool tokenLoaded();
// Why the last read got no answer (a SecretStatus, SecretTimedOut for a keyring that did not
// answer in time); SecretOk once the answer is known or before the first read.
int tokenFailure();
// Reads the token off the main thread; `done` then runs on the main thread unless `context` is
// gone. What it reads replaces an earlier answer; a save meanwhile wins over it. A read that gets no answer is logged once, and
// leaves the token not known.
void loadToken(QObject* context, std::function<void()> done);
// Replaces the stored token at once in memory; the keyring item is replaced off the main thread
// (the old item is deleted first); none only deletes it. A failed add is logged with its status,
// and leaves no token, or, when the keyring did not answer in time, the token not known. `saved`, when given, runs on the main thread with whether the keyring kept it
// (true for none).
void saveToken(const std::optional<QString>& token, std::function<void(bool)> saved = {});
// Asks off the main thread whether the keyring that keeps the token answers; `done` runs on the
// main thread unless `context` is gone. When it does not answer, the reason is logged.
void checkKeyring(QObject* context, std::function<void(bool)> done);
// Writes "league-account.json" atomically, or removes it for none. Failures are ignored.
void saveAccount(const std::optional<LeagueAccount>& account);
// The account in "league-account.json"; none when it is missing, unreadable or does not read as
// an account.
std::optional<LeagueAccount> readAccountFile();

} // namespace mivo
