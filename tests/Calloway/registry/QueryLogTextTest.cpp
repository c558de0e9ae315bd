#include "Calloway/gateway/QueryLogText.h"

#include <gtest/gtest.h>

namespace {

TEST(QueryLogText, SecretValuesAreMaskedAndEverythingElseStaysAsSent)
{
    const std::pair<QString, QByteArray> cases[] = {
        {"", ""},
        {"subscribe=true&annotations=1", "subscribe=true&annotations=1"},
        {"password=hunter2&name=a", "password=***&name=a"},
        {"new_Password=x&token=t&reset_code=123&client_secret=s", "new_Password=***&token=***&reset_code=***&client_secret=***"},
        {"token", "token"},
        {"=token&&a=b=c", "=token&&a=b=c"},
        {"auth_token=a=b", "auth_token=***"},
    };
    for (const auto& [query, logged] : cases)
        EXPECT_EQ(logged, Calloway::queryLogText(query)) << query.toStdString();
}

} // namespace
