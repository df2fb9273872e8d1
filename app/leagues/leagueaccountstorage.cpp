#include "leagues/leagueaccountstorage.h"

#include "core/applog.h"
#include "core/localfiles.h"
#include "platform/datadirectory.h"
#include "platform/secretstore.h"

#include <QFile>
#include <QStringDecoder>

namespace mivo {

std::optional<QString> readToken()
{
    const auto data = secretStore().read(QLatin1String(kLeagueTokenService),
                                         QLatin1String(kLeagueTokenAccount));
    if (!data)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString token = decoder(*data);
    if (decoder.hasError())
        return std::nullopt;
    return token;
}

bool saveToken(const std::optional<QString>& token)
{
    SecretStore& store = secretStore();
    store.remove(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount));
    if (!token)
        return true;
    const int status = store.add(QLatin1String(kLeagueTokenService),
                                 QLatin1String(kLeagueTokenAccount),
                                 QLatin1String(kLeagueTokenLabel), token->toUtf8());
    if (status != SecretOk)
        appLog(QStringLiteral("league: couldn't save token to the Keychain (%1)").arg(status));
    return status == SecretOk;
}

bool keyringAnswers()
{
    const int status = secretStore().check(QLatin1String(kLeagueTokenService));
    if (status != SecretOk)
        appLog(QStringLiteral("league: no keyring answers (%1)").arg(status));
    return status == SecretOk;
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
