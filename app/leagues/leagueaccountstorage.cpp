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
    // The secret store the token was read from or saved to; another one makes it stale.
    int generation = -1;
    std::optional<QString> token;
};

TokenCache& cache()
{
    static TokenCache tokenCache;
    return tokenCache;
}

std::optional<QString> readFromKeyring()
{
    const auto data = secretStore().read(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount));
    if (!data)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString token = decoder(*data);
    if (decoder.hasError())
        return std::nullopt;
    return token;
}

} // namespace

bool tokenLoaded()
{
    return cache().generation == secretStoreGeneration();
}

std::optional<QString> readToken()
{
    if (!tokenLoaded())
        cache() = TokenCache{secretStoreGeneration(), readFromKeyring()};
    return cache().token;
}

void loadToken(QObject* context, std::function<void()> done)
{
    const int generation = secretStoreGeneration();
    offMainThread(context, [generation, done = std::move(done)]() -> std::function<void()> {
        std::optional<QString> token = readFromKeyring();
        return [generation, token, done] {
            if (!tokenLoaded() && secretStoreGeneration() == generation)
                cache() = TokenCache{generation, token};
            if (done)
                done();
        };
    });
}

void saveToken(const std::optional<QString>& token, std::function<void(bool)> saved)
{
    cache() = TokenCache{secretStoreGeneration(), token};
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
                // Not kept after all: no token, unless another one was saved since.
                if (cache().generation == generation && cache().token == token)
                    cache().token.reset();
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
