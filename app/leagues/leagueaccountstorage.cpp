#include "leagues/leagueaccountstorage.h"

#include "core/applog.h"
#include "core/localfiles.h"
#include "platform/datadirectory.h"
#include "platform/secretstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

namespace mivo {

namespace {

struct TokenCache {
    // The secret store this is about; another one makes it stale.
    int generation = -1;
    // The keyring's answer: the token or none. Not known while the keyring has not answered
    // (a read that timed out or failed says nothing about whether there is a token).
    std::optional<std::optional<QString>> answer;
    // Why the last read of this store got no answer (SecretOk: it did, or it was never asked).
    int failure = SecretOk;
};

TokenCache& cache()
{
    static TokenCache tokenCache;
    return tokenCache;
}

// Tokens saved so far in this process: a read that began before a save keeps nothing.
int& saves()
{
    static int count = 0;
    return count;
}

struct KeyringRead {
    int status = SecretOk;
    std::optional<QString> token;
};

KeyringRead readFromKeyring()
{
    QByteArray data;
    const int status =
        secretStore().readItem(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount), data);
    if (status != SecretOk)
        return KeyringRead{status == SecretNotFound ? SecretOk : status, std::nullopt};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString token = decoder(data);
    if (decoder.hasError())
        return {};
    return KeyringRead{SecretOk, token};
}

// Keeps what a read of the store of `generation`, begun after `savedBefore` saves, gave, unless the
// token was saved since. A later read replaces what an earlier one gave.
void keep(int generation, int savedBefore, const KeyringRead& read)
{
    if (secretStoreGeneration() != generation || saves() != savedBefore)
        return;
    if (read.status == SecretOk) {
        cache() = TokenCache{generation, read.token, SecretOk};
        return;
    }
    cache() = TokenCache{generation, std::nullopt, read.status};
    appLog(QStringLiteral("league: the keyring didn't answer (%1); the League account isn't known until it does")
               .arg(read.status));
}

} // namespace

bool tokenLoaded()
{
    return cache().generation == secretStoreGeneration() && cache().answer.has_value();
}

int tokenFailure()
{
    return cache().generation == secretStoreGeneration() ? cache().failure : SecretOk;
}

std::optional<QString> readToken()
{
    if (cache().generation != secretStoreGeneration())
        keep(secretStoreGeneration(), saves(), readFromKeyring());
    return tokenLoaded() ? *cache().answer : std::nullopt;
}

void loadToken(QObject* context, std::function<void()> done)
{
    const int generation = secretStoreGeneration();
    const int savedBefore = saves();
    offMainThread(context, [generation, savedBefore, done = std::move(done)]() -> std::function<void()> {
        const KeyringRead read = readFromKeyring();
        return [generation, savedBefore, read, done] {
            keep(generation, savedBefore, read);
            if (done)
                done();
        };
    });
}

void saveToken(const std::optional<QString>& token, std::function<void(bool)> saved)
{
    cache() = TokenCache{secretStoreGeneration(), token, SecretOk};
    ++saves();
    const int generation = cache().generation;
    offMainThread(QCoreApplication::instance(),
                  [token, generation, saved = std::move(saved)]() -> std::function<void()> {
        SecretStore& store = secretStore();
        store.remove(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount));
        int status = SecretOk;
        if (token)
            status = store.add(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount),
                               QLatin1String(kLeagueTokenLabel), token->toUtf8());
        if (status == SecretOk && !saved)
            return {};
        return [status, token, generation, saved] {
            if (status != SecretOk) {
                appLog(QStringLiteral("league: couldn't save token to the Keychain (%1)").arg(status));
                // Not kept after all, unless another one was saved since. A keyring that refused it
                // holds none; one that did not answer in time may still take it, or keep the old one.
                if (cache().generation == generation && cache().answer && *cache().answer == token) {
                    if (status == SecretTimedOut)
                        cache() = TokenCache{generation, std::nullopt, status};
                    else
                        cache().answer = std::optional<QString>();
                }
            }
            if (saved)
                saved(status == SecretOk);
        };
    });
}

void checkKeyring(QObject* context, std::function<void(bool)> done)
{
    offMainThread(context, [done = std::move(done)]() -> std::function<void()> {
        const int status = secretStore().check(QLatin1String(kLeagueTokenService));
        return [status, done] {
            if (status != SecretOk)
                appLog(QStringLiteral("league: no keyring answers (%1)").arg(status));
            if (done)
                done(status == SecretOk);
        };
    });
}

void saveAccount(const std::optional<LeagueAccount>& account)
{
    const QString fileName = QLatin1String(kLeagueAccountFileName);
    if (account)
        writeDataFileAtomically(fileName, account->encode());
    else
        QFile::remove(dataFilePath(fileName));
}

std::optional<LeagueAccount> readAccountFile()
{
    const auto data = readDataFile(QLatin1String(kLeagueAccountFileName));
    if (!data)
        return std::nullopt;
    return LeagueAccount::decode(*data);
}

} // namespace mivo
