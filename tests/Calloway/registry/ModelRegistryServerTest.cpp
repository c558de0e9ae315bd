#include "Calloway/gateway/RestapiError.h"
#include "Calloway/registry/ConnectionOwner.h"
#include "Calloway/registry/ModelRegistry.h"

#include "core/KorrinErrors.h"
#include "core/MainThreadExecutor.h"
#include "server/KorrinServer.h"
#include "support/WaitFor.h"
#include "support/calloway/TestModels.h"
#include "support/server/JsonStoreServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Calloway;
using CallowayTests::TestDocumentModel;
using CallowayTests::testUser;

namespace {

template <typename T>
T await(Futures::Future<T>&& future)
{
    EXPECT_TRUE(TestSupport::waitFor([&] { return future.isReady(); }));
    return std::move(future).get();
}

// The registries over the account store of a real server: the group-members and API-token models look
// their group or user up there, on the store's thread, before they are made.
class ModelRegistryServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = TestSupport::JsonStoreServer::create(root.path());
        ASSERT_TRUE(server->start());
        registry = std::make_unique<ModelRegistry>(ModelRegistry::Services{
            server->mainThreadExecutor().get(), server->userManager(), server->authHandler(), {}});
        auto& f = registry->factories();
        f.groupMembersModel = [this](const Korrin::User& user, const auto&, Korrin::UserManager*, int groupId) {
            ++made;
            return std::make_shared<TestDocumentModel>(user, QString::number(groupId));
        };
        f.apiTokensModel = [this](const Korrin::User& user, const auto&, int userId) {
            ++made;
            return std::make_shared<TestDocumentModel>(user, QString::number(userId));
        };
    }

    void TearDown() override
    {
        registry.reset();
        if (server)
            server->stop();
    }

    Futures::Future<ModelRegistry::Model> lookUp(FxDocumentType type, const QString& id, const char* token = "T")
    {
        return registry->subscribeDocument(
            std::make_shared<ConnectionOwner>(Korrin::TokenHash::fromStored(token), QByteArray("127.0.0.1")),
            testUser(1001), id, type);
    }

    QTemporaryDir root;
    std::shared_ptr<Korrin::KorrinServer> server;
    std::unique_ptr<ModelRegistry> registry;
    int made = 0;
};

TEST_F(ModelRegistryServerTest, TwoRequestsRacingForOneModelGetTheSameOne)
{
    // Both miss before either lookup of the group completes; the second finds the first's model.
    for (FxDocumentType type : {GCI_GROUP, GCI_API_TOKENS}) {
        SCOPED_TRACE(int(type));
        made = 0;
        const QString id = type == GCI_GROUP ? QStringLiteral("1") : QStringLiteral("100");
        auto first = lookUp(type, id);
        auto second = lookUp(type, id);
        const auto a = await(std::move(first));
        const auto b = await(std::move(second));
        ASSERT_TRUE(a);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a, await(lookUp(type, id)));
        EXPECT_NE(a, await(lookUp(type, id, "other token")));
    }
    EXPECT_EQ(4u, registry->modelCount());
}

TEST_F(ModelRegistryServerTest, AnIdWithALeadingZeroUsesTheModelOfItsNumber)
{
    const auto seven = await(lookUp(GCI_GROUP, QStringLiteral("1")));
    EXPECT_EQ(seven, await(lookUp(GCI_GROUP, QStringLiteral("001"))));
    EXPECT_EQ(1u, registry->modelCount());
}

TEST_F(ModelRegistryServerTest, BadAndUnknownIdsFailAndRegisterNothing)
{
    struct Case {
        FxDocumentType type;
        QString id;
        FxErrorCodeEnum code; // GCI_OK: a failure of the account store, passed on unchanged
        QString message;
    };
    const Case cases[] = {
        {GCI_GROUP, "x1", GCI_BAD_REQUEST, "Group ID x1 is not an integer"},
        {GCI_API_TOKENS, "", GCI_BAD_REQUEST, "User ID  is not an integer"},
        {GCI_GROUP, "4711", GCI_OK, "Couldn't find a group with id 4711"},
        {GCI_API_TOKENS, "4711", GCI_OK, "Couldn't find a user with id 4711"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        auto future = lookUp(c.type, c.id);
        ASSERT_TRUE(TestSupport::waitFor([&] { return future.isReady(); }));
        try {
            std::move(future).get();
            ADD_FAILURE() << "no failure";
        } catch (const RestapiError& e) {
            EXPECT_EQ(c.code, e.code());
            EXPECT_EQ(c.message.toStdString(), e.what());
        } catch (const Korrin::NotFoundError& e) {
            EXPECT_EQ(GCI_OK, c.code);
            EXPECT_EQ(c.message.toStdString(), e.what());
        }
    }
    EXPECT_EQ(0u, registry->modelCount());
    EXPECT_EQ(0, made);
}

} // namespace
