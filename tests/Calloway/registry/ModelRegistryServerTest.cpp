#include "Calloway/rest/RestapiError.h"
#include "Calloway/registry/ConnectionOwner.h"
#include "Calloway/registry/ModelRegistry.h"

#include "core/KorrinErrors.h"
#include "core/MainThreadExecutor.h"
#include "server/KorrinServer.h"
#include "accounts/AuthHandler.h"
#include "accounts/TokenHash.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"
#include "support/calloway/TestModels.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/TestAccount.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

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

// A model whose document was archived is dropped at the next collection, unless an upload still runs in
// it; its subscriptions count as ended, so that the front end's unsubscription finds them; the next
// request builds a new model.
TEST_F(ModelRegistryServerTest, ArchivedModelsAreDroppedAndTheirSubscriptionsCountAsEnded)
{
    const auto tokens = std::static_pointer_cast<TestDocumentModel>(await(lookUp(GCI_API_TOKENS, "100")));
    const auto group = std::static_pointer_cast<TestDocumentModel>(await(lookUp(GCI_GROUP, "1")));
    ASSERT_TRUE(tokens && group);
    tokens->addSubscriber(7);
    tokens->archived = true;
    group->archived = true;
    group->uploading = true;
    registry->unsubscribeUnusedDocuments(30);
    EXPECT_EQ(1u, registry->modelCount());

    TestSupport::TraceCapture trace;
    registry->unsubscribe(7);
    EXPECT_EQ(0, trace.count("No subscription with ID 7 found")) << trace.text().constData();
    registry->unsubscribe(7);
    EXPECT_EQ(1, trace.count("No subscription with ID 7 found")) << trace.text().constData();

    const auto again = await(lookUp(GCI_API_TOKENS, "100"));
    EXPECT_NE(tokens, again);
    EXPECT_EQ(3, made);
    EXPECT_EQ(2u, registry->modelCount());
    group->uploading = false;
    registry->unsubscribeUnusedDocuments(30);
    EXPECT_EQ(1u, registry->modelCount());
}

// The renewal moves the end of validity of the tokens whose models have subscribers, and only those.
TEST_F(ModelRegistryServerTest, TokensOfSubscribedModelsAreRenewed)
{
    const auto alice = TestSupport::TestAccount::create(*server, QStringLiteral("Alice"),
                                                        QStringLiteral("alice@example.org"), QStringLiteral("pw-alice-1"),
                                                        false);
    const auto bob = TestSupport::TestAccount::create(*server, QStringLiteral("Bob"), QStringLiteral("bob@example.org"),
                                                      QStringLiteral("pw-bob-1"), false);
    ASSERT_FALSE(alice.token.isEmpty());
    ASSERT_FALSE(bob.token.isEmpty());
    const Korrin::TokenHash aliceHash(alice.token);
    const Korrin::TokenHash bobHash(bob.token);
    // A login token slides only when its row has a maximum age; the server writes none itself.
    {
        QSqlDatabase accounts = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("token-ages"));
        accounts.setDatabaseName(TestSupport::JsonStoreServer::storeDir(root.path()) + QStringLiteral("/users.db"));
        ASSERT_TRUE(accounts.open());
        QSqlQuery update(accounts);
        ASSERT_TRUE(update.exec(QStringLiteral("UPDATE access_tokens SET max_age = 3600")));
        EXPECT_EQ(2, update.numRowsAffected());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("token-ages"));
    const auto watched = std::static_pointer_cast<TestDocumentModel>(
        await(lookUp(GCI_API_TOKENS, "100", aliceHash.text().toUtf8().constData())));
    const auto idle = await(lookUp(GCI_API_TOKENS, "100", bobHash.text().toUtf8().constData()));
    ASSERT_TRUE(watched && idle);
    watched->addSubscriber(3);

    std::set<QString> renewed;
    const auto listener = std::make_shared<int>(0);
    server->authHandler()->tokenUpdated.addListener(listener, server->mainThreadExecutor().get(),
                                                    [&renewed](Korrin::UserToken token) {
                                                        renewed.insert(token.tokenHash.text());
                                                    });
    registry->renewActiveSubscribersTokens();
    ASSERT_TRUE(TestSupport::waitFor([&] { return renewed.count(aliceHash.text()) == 1; }));
    // The account thread works in order: once a later validation is answered, the report of any renewal
    // of the other token would have reached the main thread before it.
    await(server->authHandler()->validateTokenHash(aliceHash));
    server->mainThreadExecutor()->drain();
    EXPECT_EQ((std::set<QString>{aliceHash.text()}), renewed);
}

} // namespace
