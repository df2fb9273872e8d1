#include "phonesync_fixture.h"

namespace mivo::test {
namespace {

class WebCloudDatabaseTest : public CloudTest {};

TEST_F(WebCloudDatabaseTest, AccountIsAvailableWithBothTokensAndMissingWithout)
{
    std::optional<CloudAccountStatus> status;
    client->accountStatus([&](CloudAccountStatus s, const std::optional<CloudError>&) { status = s; });
    ASSERT_TRUE(waitFor([&] { return status.has_value(); }));
    EXPECT_EQ(*status, CloudAccountStatus::available);

    service.signedIn = false;
    status.reset();
    client->accountStatus([&](CloudAccountStatus s, const std::optional<CloudError>&) { status = s; });
    ASSERT_TRUE(waitFor([&] { return status.has_value(); }));
    EXPECT_EQ(*status, CloudAccountStatus::noAccount);

    auto settings = service.clientSettings();
    settings.webAuthToken = [] { return std::optional<QString>(); };
    WebCloudDatabase withoutToken(settings);
    const size_t calls = service.calls.size();
    status.reset();
    bool calledInside = true;
    withoutToken.accountStatus([&](CloudAccountStatus s, const std::optional<CloudError>&) { status = s; });
    calledInside = status.has_value();
    EXPECT_FALSE(calledInside) << "completions never run inside the call";
    ASSERT_TRUE(waitFor([&] { return status.has_value(); }));
    EXPECT_EQ(*status, CloudAccountStatus::noAccount);
    EXPECT_EQ(service.calls.size(), calls) << "no request without tokens";
}

} // namespace
} // namespace mivo::test

namespace mivo::test {
namespace {

class WebClientTest : public CloudTest {
protected:
    std::pair<std::optional<CloudError>, std::map<QString, CloudRecordResult>>
    modify(CloudDatabase& database, const QList<CloudRecord>& records, CloudSavePolicy policy, bool atomic)
    {
        std::pair<std::optional<CloudError>, std::map<QString, CloudRecordResult>> result;
        bool finished = false;
        database.modifyRecords("Mivo", records, policy, atomic,
                               [&](const std::optional<CloudError>& e, const std::map<QString, CloudRecordResult>& r) {
                                   result = {e, r};
                                   finished = true;
                               });
        EXPECT_TRUE(waitFor([&] { return finished; }));
        return result;
    }

    std::pair<std::optional<CloudError>, std::map<QString, CloudRecordResult>> lookup(const QStringList& names)
    {
        std::pair<std::optional<CloudError>, std::map<QString, CloudRecordResult>> result;
        bool finished = false;
        client->fetchRecords("Mivo", names,
                             [&](const std::optional<CloudError>& e, const std::map<QString, CloudRecordResult>& r) {
                                 result = {e, r};
                                 finished = true;
                             });
        EXPECT_TRUE(waitFor([&] { return finished; }));
        return result;
    }

    static CloudRecord record(const QString& name, const QString& changeTag = {})
    {
        CloudRecord r;
        r.recordName = name;
        r.recordType = "MivoState";
        r.changeTag = changeTag;
        r.fields.insert("changedBy", QStringLiteral("mac"));
        return r;
    }

    static int code(const CloudRecordResult& result)
    {
        const auto* error = std::get_if<CloudError>(&result);
        return error ? error->code : 0;
    }
};

TEST_F(WebClientTest, TokensComeFromTheSecretStore)
{
    WebCloudDatabase::Settings settings = WebCloudDatabase::defaultSettings();
    settings.serviceUrl = service.url();
    WebCloudDatabase database(settings);
    const auto status = [&] {
        std::optional<CloudAccountStatus> s;
        database.accountStatus([&](CloudAccountStatus v, const std::optional<CloudError>&) { s = v; });
        EXPECT_TRUE(waitFor([&] { return s.has_value(); }));
        return s.value_or(CloudAccountStatus::couldNotDetermine);
    };
    EXPECT_EQ(status(), CloudAccountStatus::noAccount);
    EXPECT_TRUE(service.calls.empty());
    secrets.put(WebCloudDatabase::tokenService, WebCloudDatabase::apiTokenAccount, FakeCloudService::apiToken.toUtf8());
    EXPECT_EQ(status(), CloudAccountStatus::noAccount);
    secrets.put(WebCloudDatabase::tokenService, WebCloudDatabase::webAuthTokenAccount, "\xff\xfe not UTF-8");
    EXPECT_EQ(status(), CloudAccountStatus::noAccount);
    secrets.put(WebCloudDatabase::tokenService, WebCloudDatabase::webAuthTokenAccount, FakeCloudService::webAuthToken.toUtf8());
    EXPECT_EQ(status(), CloudAccountStatus::available);
    // A token the service does not take: no account.
    secrets.put(WebCloudDatabase::tokenService, WebCloudDatabase::webAuthTokenAccount, "expired");
    EXPECT_EQ(status(), CloudAccountStatus::noAccount);
    secrets.setAvailable(false);
    EXPECT_EQ(status(), CloudAccountStatus::noAccount);
}

TEST_F(WebClientTest, SavesTellConflictsMissingRecordsAndMissingZonesApart)
{
    // No zone yet: the whole request fails with 26.
    auto [error, results] = modify(*client, {record("mac")}, CloudSavePolicy::ifServerRecordUnchanged, true);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CloudError::zoneNotFound);

    service.createZone("Mivo");
    std::tie(error, results) = modify(*client, {record("mac")}, CloudSavePolicy::ifServerRecordUnchanged, true);
    ASSERT_FALSE(error);
    ASSERT_TRUE(std::holds_alternative<CloudRecord>(results.at("mac")));
    const CloudRecord saved = std::get<CloudRecord>(results.at("mac"));
    EXPECT_FALSE(saved.changeTag.isEmpty());

    // Saving it as new again: the server has one now (14, with the server's record).
    std::tie(error, results) = modify(*client, {record("mac")}, CloudSavePolicy::ifServerRecordUnchanged, true);
    EXPECT_EQ(code(results.at("mac")), CloudError::serverRecordChanged);

    // An old change tag: 14 with the server's record; the current one saves.
    CloudRecord changed = saved;
    changed.fields.insert("changedBy", QStringLiteral("phone"));
    service.putRecord("Mivo", changed);
    std::tie(error, results) = modify(*client, {saved}, CloudSavePolicy::ifServerRecordUnchanged, true);
    ASSERT_TRUE(std::holds_alternative<CloudError>(results.at("mac")));
    const CloudError conflict = std::get<CloudError>(results.at("mac"));
    EXPECT_EQ(conflict.code, CloudError::serverRecordChanged);
    ASSERT_TRUE(conflict.serverRecord);
    EXPECT_EQ(std::get<QString>(conflict.serverRecord->fields.value("changedBy")), "phone");
    std::tie(error, results) = modify(*client, {*conflict.serverRecord}, CloudSavePolicy::ifServerRecordUnchanged, true);
    EXPECT_TRUE(std::holds_alternative<CloudRecord>(results.at("mac")));

    // A record that went away meanwhile: 11. Lookups: 11 for a missing one.
    std::tie(error, results) = modify(*client, {record("gone", "zz")}, CloudSavePolicy::ifServerRecordUnchanged, true);
    EXPECT_EQ(code(results.at("gone")), CloudError::unknownItem);
    std::tie(error, results) = lookup({"mac", "gone"});
    EXPECT_FALSE(error);
    EXPECT_TRUE(std::holds_alternative<CloudRecord>(results.at("mac")));
    EXPECT_EQ(code(results.at("gone")), CloudError::unknownItem);

    // Saving all keys replaces whatever the server holds.
    std::tie(error, results) = modify(*client, {record("mac")}, CloudSavePolicy::allKeys, false);
    EXPECT_TRUE(std::holds_alternative<CloudRecord>(results.at("mac")));
}

TEST_F(WebClientTest, ALargeSaveIsSplitAndStillAnswersForEveryRecord)
{
    service.createZone("Mivo");
    QList<CloudRecord> records;
    for (int i = 0; i < 450; ++i)
        records.append(record(QStringLiteral("r%1").arg(i)));
    // The third request fails as a whole: its records fail, the others are saved.
    service.calls.clear();
    int modifies = 0;
    auto [error, results] = [&] {
        // Let the first two pass, then fail every call.
        std::pair<std::optional<CloudError>, std::map<QString, CloudRecordResult>> result;
        bool finished = false;
        client->modifyRecords("Mivo", records, CloudSavePolicy::allKeys, false,
                              [&](const std::optional<CloudError>& e, const std::map<QString, CloudRecordResult>& r) {
                                  result = {e, r};
                                  finished = true;
                              });
        EXPECT_TRUE(waitFor([&] {
            modifies = service.callCount("records/modify");
            if (modifies == 2)
                service.failEveryCall = 503;
            return finished;
        }));
        return result;
    }();
    service.failEveryCall = 0;
    ASSERT_FALSE(error);
    ASSERT_EQ(results.size(), 450u);
    EXPECT_TRUE(std::holds_alternative<CloudRecord>(results.at("r0")));
    EXPECT_TRUE(std::holds_alternative<CloudRecord>(results.at("r399")));
    EXPECT_EQ(code(results.at("r400")), CloudError::internalError);
    EXPECT_EQ(code(results.at("r449")), CloudError::internalError);
    EXPECT_EQ(service.records("Mivo", "MivoState").size(), 400);
    for (const auto& call : service.calls)
        EXPECT_LE(call.body.value("operations").toArray().size(), 200);
}

TEST_F(WebClientTest, ErrorsNeverCarryTheTokens)
{
    service.failEveryCall = 500;
    auto [error, results] = lookup({"mac"});
    ASSERT_TRUE(error);
    service.failEveryCall = 0;
    auto settings = service.clientSettings();
    settings.serviceUrl = QUrl("http://127.0.0.1:1");  // nothing listens there
    WebCloudDatabase unreachable(settings);
    std::optional<CloudError> networkError;
    unreachable.fetchRecords("Mivo", {"mac"}, [&](const std::optional<CloudError>& e, const auto&) { networkError = e; });
    ASSERT_TRUE(waitFor([&] { return networkError.has_value(); }));
    EXPECT_EQ(networkError->code, CloudError::networkFailure);
    for (const CloudError& e : {*error, *networkError}) {
        EXPECT_FALSE(e.localizedDescription().contains(FakeCloudService::apiToken));
        EXPECT_FALSE(e.localizedDescription().contains(QUrl::toPercentEncoding(FakeCloudService::webAuthToken)));
        EXPECT_FALSE(e.localizedDescription().contains("ckWebAuthToken"));
    }
}

TEST_F(WebClientTest, ASlowServiceTimesOutAsANetworkFailure)
{
    auto settings = service.clientSettings();
    settings.transferTimeoutMs = 100;
    WebCloudDatabase impatient(settings);
    service.holdCalls = true;
    std::optional<CloudError> error;
    bool finished = false;
    impatient.fetchRecords("Mivo", {"mac"}, [&](const std::optional<CloudError>& e, const auto&) {
        error = e;
        finished = true;
    });
    ASSERT_TRUE(waitFor([&] { return finished; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CloudError::networkFailure);
    service.holdCalls = false;
    service.releaseHeld();
}

} // namespace
} // namespace mivo::test
