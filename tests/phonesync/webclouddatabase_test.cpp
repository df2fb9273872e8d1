// The web service client against the fake service, which follows the service's reference: the
// single-use sign-in token, one call at a time, the documented errors, "retryAfter", "atomic",
// the operation limit, and the keyring kept off the main thread.
#include "phonesync_fixture.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

#include <cstdlib>

namespace mivo::test {
namespace {

// The helpers turn the client's callback interface into plain return values: each starts one call,
// lets waitFor run until the callback has come, and returns what the callback was given. The tests
// can then compare results in order, while the real request goes to the fake service underneath.
// Tests that need to act while a call is still running use the client directly.
class WebClientTest : public CloudTest {
protected:
    using Results = std::pair<std::optional<CloudError>, std::map<QString, CloudRecordResult>>;

    // The first part of the result is the error of the whole call, the second the outcome of each
    // record by name. The two are separate: a save can come back without a call error and still
    // hold failed records in the map.
    Results modify(CloudDatabase& database, const QList<CloudRecord>& records, CloudSavePolicy policy, bool atomic)
    {
        Results result;
        bool finished = false;
        database.modifyRecords("Mivo", records, policy, atomic,
                               [&](const std::optional<CloudError>& e, const std::map<QString, CloudRecordResult>& r) {
                                   result = {e, r};
                                   finished = true;
                               });
        EXPECT_TRUE(waitFor([&] { return finished; }));
        return result;
    }

    // A null database means the fixture's client, looked up at the time of the call, so a test
    // that has replaced client talks to the new one.
    Results lookup(const QStringList& names, CloudDatabase* database = nullptr)
    {
        Results result;
        bool finished = false;
        (database ? *database : *client)
            .fetchRecords("Mivo", names, [&](const std::optional<CloudError>& e, const std::map<QString, CloudRecordResult>& r) {
                result = {e, r};
                finished = true;
            });
        EXPECT_TRUE(waitFor([&] { return finished; }));
        return result;
    }

    CloudAccountStatus status(CloudDatabase& database)
    {
        // The optional tells "no answer yet" from every real status. After a time-out the helper
        // returns couldNotDetermine, which no test here expects, so the caller's comparison fails
        // as well.
        std::optional<CloudAccountStatus> s;
        database.accountStatus([&](CloudAccountStatus v, const std::optional<CloudError>&) { s = v; });
        EXPECT_TRUE(waitFor([&] { return s.has_value(); }));
        return s.value_or(CloudAccountStatus::couldNotDetermine);
    }

    // Reads the keyring itself and not the client, so it shows what was really stored; nullopt
    // means there is no entry. The client writes in the background, so callers first wait with
    // quiesce() or for requestsInFlight() to reach 0.
    std::optional<QByteArray> keptToken() const
    {
        const auto item = secrets.item(WebCloudDatabase::tokenService, WebCloudDatabase::webAuthTokenAccount);
        return item ? std::optional<QByteArray>(item->secret) : std::nullopt;
    }

    // The only field, changedBy, serves as a marker: two records of the same name but with a
    // different "by" show which of them was saved.
    static CloudRecord record(const QString& name, const QString& changeTag = {}, const QString& by = "mac")
    {
        CloudRecord r;
        r.recordName = name;
        r.recordType = "MivoState";
        r.changeTag = changeTag;
        r.fields.insert("changedBy", by);
        return r;
    }

    // Folds both outcomes into one number: get_if gives null when the result holds no CloudError,
    // and that becomes 0. Comparing with 0 therefore means "this record went through".
    static int code(const CloudRecordResult& result)
    {
        const auto* error = std::get_if<CloudError>(&result);
        return error ? error->code : 0;
    }
};

TEST_F(WebClientTest, EveryReplyHandsOverTheNextTokenWhichIsKeptInTheKeyringAtOnce)
{
    // The second pass starts with the client made at the end of the first, so the way of handing
    // over the token also changes between two clients that share one keyring entry.
    for (const bool inHeader : {true, false}) {
        SCOPED_TRACE(inHeader ? "token in the header" : "token in the reply");
        service.tokenInHeader = inHeader;
        service.createZone("Mivo");
        // Three calls asked for at once still go one after the other, each with the token of
        // the reply before.
        int answered = 0;
        // Each callback adds 1 only if its call succeeded, so 3 means that all three did. A failed
        // call leaves the count short, the wait runs out and the assertion prints how far it got.
        client->accountStatus([&](CloudAccountStatus s, const auto&) { answered += s == CloudAccountStatus::available; });
        // Only the error of the whole call counts here, not the result for "mac", because the save
        // that writes this record is asked for after the lookup.
        client->fetchRecords("Mivo", {"mac"}, [&](const auto& e, const auto&) { answered += !e; });
        client->modifyRecords("Mivo", {record("mac")}, CloudSavePolicy::allKeys, false,
                              [&](const auto& e, const auto& r) { answered += !e && code(r.at("mac")) == 0; });
        ASSERT_TRUE(waitFor([&] { return answered == 3; })) << answered;
        // An answer can arrive before its token has been written to the keyring, so the background
        // work must end before the two are compared.
        quiesce();
        EXPECT_EQ(service.refusedTokens, 0);
        EXPECT_EQ(keptToken(), service.currentToken().toUtf8()) << "the newest token is in the keyring";
        // A new start of the program goes on with the kept token.
        client = std::make_unique<WebCloudDatabase>(service.clientSettings());
        // The assignment above has destroyed the former client, so the raw pointer registered here
        // must be replaced before anything uses it again.
        setCloudDatabase(client.get());
        EXPECT_EQ(status(*client), CloudAccountStatus::available);
        quiesce();
        EXPECT_EQ(service.refusedTokens, 0);
    }
}

TEST_F(WebClientTest, WithoutAUsableTokenTheAccountIsMissingAndARefusedTokenIsDropped)
{
    // No API token in this build: no request at all.
    auto settings = service.clientSettings();
    // The sign-in token in the keyring is left alone, so the missing API token is the only reason
    // for noAccount.
    settings.apiToken.clear();
    WebCloudDatabase unbuilt(settings);
    EXPECT_EQ(status(unbuilt), CloudAccountStatus::noAccount);
    EXPECT_TRUE(service.calls.empty());

    // No sign-in token, or one that is not text: no request either.
    for (const std::optional<QByteArray>& kept : {std::optional<QByteArray>(), std::optional<QByteArray>("\xff\xfe not UTF-8")}) {
        // The first pass takes away the entry the fixture's client uses and leaves the keyring
        // empty; the second then stores bytes that cannot be decoded as UTF-8.
        secrets.remove(WebCloudDatabase::tokenService, WebCloudDatabase::webAuthTokenAccount);
        if (kept)
            secrets.put(WebCloudDatabase::tokenService, WebCloudDatabase::webAuthTokenAccount, *kept);
        WebCloudDatabase database(service.clientSettings());
        EXPECT_EQ(status(database), CloudAccountStatus::noAccount);
        EXPECT_TRUE(service.calls.empty());
    }

    // A token already spent (the reference: only the newest one is taken) is refused; it is
    // dropped from the keyring and no further request is made with it.
    secrets.put(WebCloudDatabase::tokenService, WebCloudDatabase::webAuthTokenAccount, "spent");
    WebCloudDatabase database(service.clientSettings());
    EXPECT_EQ(status(database), CloudAccountStatus::noAccount);
    EXPECT_EQ(service.refusedTokens, 1);
    // The status can be answered before the refused token is gone from the keyring, so the check
    // below waits until this client has nothing left to do.
    ASSERT_TRUE(waitFor([&] { return database.requestsInFlight() == 0; }));
    EXPECT_EQ(keptToken(), std::nullopt);
    EXPECT_EQ(status(database), CloudAccountStatus::noAccount);
    // One call for the whole test: the one with the spent token. The status asked for after it was
    // answered without a request, as were the cases further up.
    EXPECT_EQ(service.calls.size(), 1u);
}

TEST_F(WebClientTest, SignInTakesTheAddressFromTheServiceAndTheTokenFromTheCallback)
{
    // Starts from the signed-out state, so that the status at the end can only come from the token
    // taken from the callback.
    client->signOut();
    quiesce();
    EXPECT_EQ(keptToken(), std::nullopt);
    EXPECT_EQ(status(*client), CloudAccountStatus::noAccount);

    std::optional<QUrl> address;
    bool answered = false;
    client->signInAddress([&](const std::optional<QUrl>& a, const std::optional<CloudError>&) {
        address = a;
        answered = true;
    });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, service.signInPage());
    // The last call is the one that asked for the sign-in address; it has to work without a
    // sign-in token, since there is none yet.
    EXPECT_FALSE(service.calls.back().withToken);

    // The browser signs in and is sent to the callback with the token.
    QNetworkAccessManager browser;
    QNetworkReply* page = browser.get(QNetworkRequest(*address));
    ASSERT_TRUE(waitFor([&] { return page->isFinished(); }));
    // The page answers with a redirect to the application's own scheme, which the network manager
    // cannot open, so the target is read from the Location header.
    const QUrl callback = page->header(QNetworkRequest::LocationHeader).toUrl();
    page->deleteLater();
    EXPECT_EQ(callback.scheme(), "mivo");
    // FullyDecoded matters: the default form may leave some characters percent-encoded, and the
    // client needs the token as plain text.
    client->signIn(QUrlQuery(callback).queryItemValue("ckWebAuthToken", QUrl::FullyDecoded));
    EXPECT_EQ(status(*client), CloudAccountStatus::available);
    quiesce();
    // The status call above has already used up the token from the callback, so the keyring is
    // compared with the service's newest token and not with the one passed to signIn.
    EXPECT_EQ(keptToken(), service.currentToken().toUtf8());
}

// One row of the table: status and serverErrorCode are what the fake service replies with, code is
// what the client must make of them.
struct ErrorCase {
    int status;
    const char* serverErrorCode;
    int code;
};

TEST_F(WebClientTest, DocumentedErrorsBecomeTheirCodesWithoutTheServersReason)
{
    service.createZone("Mivo");
    // The HTTP status alone does not decide: 400 stands for both batchRequestFailed and
    // invalidArguments, and 404 for both unknownItem and zoneNotFound, depending on the code in
    // the reply.
    const ErrorCase cases[] = {
        {403, "ACCESS_DENIED", CloudError::permissionFailure},
        {400, "ATOMIC_ERROR", CloudError::batchRequestFailed},
        {400, "BAD_REQUEST", CloudError::invalidArguments},
        {409, "CONFLICT", CloudError::serverRecordChanged},
        {409, "EXISTS", CloudError::serverRecordChanged},
        {500, "INTERNAL_ERROR", CloudError::internalError},
        {404, "NOT_FOUND", CloudError::unknownItem},
        {413, "QUOTA_EXCEEDED", CloudError::quotaExceeded},
        {429, "THROTTLED", CloudError::requestRateLimited},
        {503, "TRY_AGAIN_LATER", CloudError::serviceUnavailable},
        {412, "VALIDATING_REFERENCE_ERROR", CloudError::invalidArguments},
        {404, "ZONE_NOT_FOUND", CloudError::zoneNotFound},
        {401, "AUTHENTICATION_FAILED", CloudError::notAuthenticated},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.serverErrorCode);
        // Set again in each pass, just before the one lookup it is meant for.
        service.failNextStatus = c.status;
        service.failNextCode = c.serverErrorCode;
        const auto [error, results] = lookup({"mac"});
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code);
        EXPECT_TRUE(error->localizedDescription().contains(c.serverErrorCode));
        EXPECT_FALSE(error->localizedDescription().contains("secret-reason-text")) << "the reason stays out";
        EXPECT_EQ(service.refusedTokens, 0) << "an error reply hands over the next token too";
    }
    // Not the service's JSON at all: by the HTTP status.
    service.rawNextCalls = 1;
    // This body does not parse as JSON, so there is no error code in it to translate.
    service.rawBody = "<html>bad gateway</html>";
    const auto [error, results] = lookup({"mac"});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CloudError::internalError);
}

TEST_F(WebClientTest, RetryAfterHoldsBackCallsOfThatKindForThatLong)
{
    service.createZone("Mivo");
    service.throttleNextCalls = 1;
    service.retryAfterSeconds = 30;
    // This call does reach the service and is throttled there; its reply starts the 30 seconds.
    auto [error, results] = lookup({"mac"});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CloudError::requestRateLimited);
    EXPECT_EQ(error->retryAfterSeconds, std::optional<int>(30));
    // Counted after the throttled call, so an unchanged number later proves that the refusal came
    // from the client itself.
    const int lookups = service.callCount("records/lookup");
    // The test's own clock is moved, so nothing really waits. At 29 of 30 seconds the lookup must
    // still be held back; the 2 seconds added further down make 31, and it goes out.
    time.advance(std::chrono::seconds(29));
    std::tie(error, results) = lookup({"mac"});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CloudError::requestRateLimited);
    EXPECT_EQ(service.callCount("records/lookup"), lookups) << "no call before the time is up";
    // The hold applies to the kind of call that was throttled: lookups are still blocked at this
    // moment, yet the account status is fetched.
    EXPECT_EQ(status(*client), CloudAccountStatus::available) << "other kinds of call go on";
    time.advance(std::chrono::seconds(2));
    std::tie(error, results) = lookup({"mac"});
    EXPECT_FALSE(error);
    EXPECT_EQ(service.callCount("records/lookup"), lookups + 1);
}

TEST_F(WebClientTest, SavesSayAtomicAndSendOneOperationPerRecord)
{
    service.createZone("Mivo");
    // Stays in force for both saves below, so the same bad record is tried once without and once
    // with atomic.
    service.recordErrorFor.insert("bad", "VALIDATING_REFERENCE_ERROR");
    // Not atomic: the good records are saved, the bad one fails alone; a name given twice is
    // saved once, as the later record has it.
    auto [error, results] = modify(*client, {record("a", {}, "first"), record("bad"), record("a", {}, "second")},
                                   CloudSavePolicy::allKeys, false);
    ASSERT_FALSE(error);
    EXPECT_EQ(service.calls.back().body.value("atomic"), QJsonValue(false));
    // Three records were given but two operations are sent, one for "a" and one for "bad", because
    // the two versions of "a" are merged before sending.
    EXPECT_EQ(service.calls.back().body.value("operations").toArray().size(), 2);
    EXPECT_EQ(code(results.at("a")), 0);
    EXPECT_EQ(code(results.at("bad")), CloudError::invalidArguments);
    ASSERT_TRUE(service.record("Mivo", "a"));
    EXPECT_EQ(std::get<QString>(service.record("Mivo", "a")->fields.value("changedBy")), "second");
    // Atomic: nothing is saved.
    std::tie(error, results) = modify(*client, {record("b"), record("bad")}, CloudSavePolicy::allKeys, true);
    EXPECT_EQ(service.calls.back().body.value("atomic"), QJsonValue(true));
    // Nothing is wrong with "b" itself; it gets batchRequestFailed because "bad" in the same
    // atomic save failed.
    EXPECT_EQ(code(results.at("b")), CloudError::batchRequestFailed);
    EXPECT_FALSE(service.record("Mivo", "b"));
}

TEST_F(WebClientTest, ALargeSaveIsSplitAndStillAnswersForEveryRecord)
{
    service.createZone("Mivo");
    QList<CloudRecord> records;
    for (int i = 0; i < 450; ++i)
        records.append(record(QStringLiteral("r%1").arg(i)));
    // Earlier calls are dropped, so that the count of modify calls in the wait below belongs to
    // this save alone.
    service.calls.clear();
    Results result;
    bool finished = false;
    // The modify() helper would not do here, since the test has to change the service's behaviour
    // between the second and the third request.
    client->modifyRecords("Mivo", records, CloudSavePolicy::allKeys, false,
                          [&](const std::optional<CloudError>& e, const std::map<QString, CloudRecordResult>& r) {
                              result = {e, r};
                              finished = true;
                          });
    // The third request fails as a whole: its records fail, the others are saved.
    ASSERT_TRUE(waitFor([&] {
        // The wait condition is checked again and again and so doubles as a hook. The 450 records
        // go out as 200, 200 and 50; once the second request is counted, the failure is switched
        // on for the third.
        if (service.callCount("records/modify") == 2)
            service.failEveryCall = 503;
        return finished;
    }));
    service.failEveryCall = 0;
    const auto& [error, results] = result;
    // A failed part does not become an error of the whole save; it shows only in the results of
    // its records.
    ASSERT_FALSE(error);
    ASSERT_EQ(results.size(), 450u);
    EXPECT_EQ(code(results.at("r0")), 0);
    // r399 is the last record of the second request and r400 the first of the third, so these two
    // checks mark the exact border between saved and failed.
    EXPECT_EQ(code(results.at("r399")), 0);
    EXPECT_EQ(code(results.at("r400")), CloudError::internalError);
    EXPECT_EQ(code(results.at("r449")), CloudError::internalError);
    EXPECT_EQ(service.records("Mivo", "MivoState").size(), 400);
    for (const auto& call : service.calls)
        EXPECT_LE(call.body.value("operations").toArray().size(), 200);
}

TEST_F(WebClientTest, ASaveCountsOnlyWhenTheRecordsOwnResultSaysSo)
{
    service.createZone("Mivo");
    // The reply as a whole succeeds but says nothing about the records. The client must then
    // report an error for each name it sent, and not take silence for success; at() also requires
    // that both names are present.
    service.dropSaveResults = true;
    auto [error, results] = modify(*client, {record("a"), record("b")}, CloudSavePolicy::allKeys, false);
    ASSERT_FALSE(error);
    EXPECT_EQ(code(results.at("a")), CloudError::internalError);
    EXPECT_EQ(code(results.at("b")), CloudError::internalError);
}

TEST_F(WebClientTest, AnOversizedReplyIsCutOffAndFails)
{
    auto settings = service.clientSettings();
    // Settings go in through the constructor, so a new client is needed. The limit is 64 KiB,
    // against a body of a little over 1 MiB.
    settings.maxReplyBytes = 64 * 1024;
    client = std::make_unique<WebCloudDatabase>(settings);
    setCloudDatabase(client.get());
    service.createZone("Mivo");
    service.rawNextCalls = 1;
    // The body is well-formed JSON, so its size is what must make the call fail. The text check
    // below is needed as well, because a reply that is not JSON ends in internalError too.
    service.rawBody = "{\"records\": [\"" + QByteArray(1024 * 1024, 'x') + "\"]}";
    const auto [error, results] = lookup({"mac"});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CloudError::internalError);
    EXPECT_TRUE(error->localizedDescription().contains("too large"));
}

TEST_F(WebClientTest, ErrorsNeverCarryTheTokens)
{
    service.failEveryCall = 500;
    // Taken before the lookup, because the reply hands over another token and currentToken() would
    // then no longer be the one that was sent.
    const QString token = service.currentToken();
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
    // Covers both sources of error text: a reply from the service and a failure of the network
    // layer, where no reply ever came.
    for (const CloudError& e : {*error, *networkError}) {
        EXPECT_FALSE(e.localizedDescription().contains(FakeCloudService::apiToken));
        EXPECT_FALSE(e.localizedDescription().contains(QUrl::toPercentEncoding(token)));
        // The parameter's name is looked for too, so a request address in the text is noticed even
        // if it carries a newer token than the one saved above.
        EXPECT_FALSE(e.localizedDescription().contains("ckWebAuthToken"));
    }
}

TEST_F(WebClientTest, ASlowServiceTimesOutAsANetworkFailure)
{
    auto settings = service.clientSettings();
    settings.transferTimeoutMs = 100;
    WebCloudDatabase impatient(settings);
    // The service keeps the request open without answering, so the client's own limit of 100 ms is
    // what ends the call.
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
    // Holding is switched off before the held call is released, so the service answers normally
    // from here on.
    service.holdCalls = false;
    service.releaseHeld();
}

TEST_F(WebClientTest, AStalledKeyringNeverHoldsUpTheMainThread)
{
    // A new start while the keyring waits for the user to unlock it.
    secrets.setStalled(true);
    // Making the client must not wait for the keyring either; a read on this thread would hang
    // here or in the status call below.
    client = std::make_unique<WebCloudDatabase>(service.clientSettings());
    setCloudDatabase(client.get());
    std::optional<CloudAccountStatus> answer;
    client->accountStatus([&](CloudAccountStatus s, const auto&) { answer = s; });
    // The main thread keeps running its timers meanwhile.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    // Both conditions are needed: the ticks show that the event loop runs, and the one stalled
    // call shows that the keyring has really been asked. Without the second, the missing answer
    // below could just mean that nothing had started.
    ASSERT_TRUE(waitFor([&] { return ticks >= 5 && secrets.stalledCalls() == 1; }));
    EXPECT_FALSE(answer);
    secrets.setStalled(false);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, CloudAccountStatus::available);
    // Writing the next token waits for the keyring too, without holding anything up.
    secrets.setStalled(true);
    answer.reset();
    client->accountStatus([&](CloudAccountStatus s, const auto&) { answer = s; });
    // This time the answer comes while the keyring is still stalled: the client already has its
    // token in memory, and only storing the next one has to wait.
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, CloudAccountStatus::available);
    // The pending write can finish only once the keyring answers again, so this comes before
    // quiesce() and the comparison.
    secrets.setStalled(false);
    quiesce();
    EXPECT_EQ(keptToken(), service.currentToken().toUtf8());
}

// A keyring that does not answer within its limit says nothing about the sign-in: the account
// counts as not known (not as signed out), nothing is sent, and the next call asks the keyring
// again and goes out with the token it holds.
TEST_F(WebClientTest, AKeyringThatDidNotAnswerIsAskedAgainAtTheNextCall)
{
    secrets.setFailStatus(SecretTimedOut);
    client = std::make_unique<WebCloudDatabase>(service.clientSettings());
    setCloudDatabase(client.get());
    EXPECT_EQ(status(*client), CloudAccountStatus::temporarilyUnavailable);
    EXPECT_TRUE(service.calls.empty());
    // Counted after the failed attempt, so reads + 1 below means that the next status call asked
    // the keyring exactly once more.
    const int reads = secrets.reads();
    secrets.setFailStatus(SecretOk);
    EXPECT_EQ(status(*client), CloudAccountStatus::available);
    EXPECT_EQ(secrets.reads(), reads + 1);
    quiesce();
    EXPECT_EQ(keptToken(), service.currentToken().toUtf8());
}

TEST_F(WebClientTest, TheServiceAddressCanBePointedAtALoopbackService)
{
    // The rule behind the rows: https is taken for a named host, plain http only for a loopback
    // address, and an address with a query is refused. A refused address is ignored in favour of
    // the built-in one.
    const struct {
        const char* address;
        bool taken;
    } cases[] = {
        {"https://cloud.example", true},
        {"http://127.0.0.1:8080", true},
        {"http://[::1]:8080", true},
        {"http://cloud.example", false},
        {"http://10.0.0.1:8080", false},
        {"ftp://127.0.0.1", false},
        {"https://cloud.example/?x=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // The variable is read at each call of defaultServiceUrl(), so one process can go through
        // all the rows.
        qputenv(WebCloudDatabase::serviceUrlVariable, c.address);
        EXPECT_EQ(WebCloudDatabase::defaultServiceUrl(),
                  c.taken ? QUrl(c.address) : QUrl("https://api.apple-cloudkit.com"));
    }
    // The application's own settings then reach the fake service.
    qputenv(WebCloudDatabase::serviceUrlVariable, service.url().toString().toUtf8());
    auto settings = WebCloudDatabase::defaultSettings();
    // The environment belongs to the whole process, so the variable is removed before later tests
    // can see it. The settings already hold the address, and the client made below no longer needs
    // the variable.
    qunsetenv(WebCloudDatabase::serviceUrlVariable);
    settings.apiToken = FakeCloudService::apiToken;
    client = std::make_unique<WebCloudDatabase>(settings);
    setCloudDatabase(client.get());
    EXPECT_EQ(status(*client), CloudAccountStatus::available);
}

} // namespace
} // namespace mivo::test
