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
