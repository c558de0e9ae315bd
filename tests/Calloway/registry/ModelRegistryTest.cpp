/*
 * Tests the model registry alone, without a server: which lookups share a model, when idle models
 * are dropped and whose subscriptions end when a token or user loses access. Lookups go through
 * listModel() and documentModel(), which run the queued work on the test's own thread before they
 * take the result. The makers count and keep what they build, and the registry's status callback
 * writes into a vector, so a test can compare the exact messages and their order. Time moves only
 * when a test changes the fixture's clock value.
 */
#include "Calloway/rest/RestapiError.h"
#include "Calloway/registry/ConnectionOwner.h"
#include "Calloway/registry/ModelRegistry.h"

#include "futures/ManualExecutor.h"
#include "support/TraceCapture.h"
#include "support/calloway/TestModels.h"

#include <gtest/gtest.h>

#include <map>

using namespace Calloway;
using CallowayTests::TestDocumentModel;
using CallowayTests::TestListModel;
using CallowayTests::testUser;

namespace {

// One status message the registry sent to a request. The comparison covers all three fields, so
// comparing two vectors checks the ids, codes, texts and order at once.
struct Status {
    int requestId;
    FxErrorCodeEnum code;
    QString message;
    bool operator==(const Status&) const = default;
};

// GoogleTest prints values through this operator, so a failed comparison shows entries such as
// 4:code:Invalid token instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Status& s)
{
    return os << s.requestId << ":" << int(s.code) << ":" << s.message.toStdString();
}

// A registry whose makers hand out test models, on a clock the test moves by hand.
class ModelRegistryTest : public ::testing::Test {
protected:
    // The two null services are the user manager and the auth handler. The lookups in these tests
    // must therefore succeed or fail without asking the account store.
    ModelRegistryTest()
        : registry(ModelRegistry::Services{&executor, nullptr, nullptr,
                                           [this](int id, FxErrorCodeEnum code, const QString& message) {
                                               statuses.push_back({id, code, message});
                                           }})
    {
        // The clock reads the member at each call, so a test moves time by adding to it.
        registry.setClock([this] { return now; });
        // Only five kinds get a maker. The rest stay unset, which the test of missing makers
        // relies on.
        auto& f = registry.factories();
        f.clientListModel = [this](const ModelRegistry::Owner&, const Korrin::User& user) {
            return list(user, "clientList");
        };
        f.usersModel = [this](const Korrin::User& user, const auto&, Korrin::UserManager*) {
            return list(user, "users");
        };
        f.groupsModel = [this](const Korrin::User& user, const auto&, Korrin::UserManager*) {
            return list(user, "groups");
        };
        f.serverConfigModel = [this](const Korrin::User& user) { return document(user, {}, "serverConfig"); };
        f.auditLogModel = [this](const Korrin::User& user) { return document(user, {}, "auditLog"); };
    }

    // The kind is passed in because users, groups and clients share one test class and could not
    // be told apart by type. A kind not seen before starts at zero in the map, so its first model
    // counts as 1.
    std::shared_ptr<TestListModel> list(const Korrin::User& user, const char* kind)
    {
        ++made[kind];
        auto model = std::make_shared<TestListModel>(user);
        lists.push_back(model);
        return model;
    }

    std::shared_ptr<TestDocumentModel> document(const Korrin::User& user, const QString& id, const char* kind)
    {
        ++made[kind];
        auto model = std::make_shared<TestDocumentModel>(user, id);
        documents.push_back(model);
        return model;
    }

    // The token text is taken as the stored form of a hash, so short names will do and equal names
    // mean the same token. Every call makes a new owner object, so owners made in separate calls
    // can match only by their contents.
    static ModelRegistry::Owner owner(const char* token, const char* address)
    {
        return std::make_shared<ConnectionOwner>(Korrin::TokenHash::fromStored(token), QByteArray(address));
    }

    ModelRegistry::ListModel listModel(const ModelRegistry::Owner& o, FxDocumentType type, int userId = 1001)
    {
        auto future = registry.subscribeDocumentList(o, testUser(userId), type);
        // The lookup may have left work on the manual executor, which runs nothing by itself.
        // Without this step the future might not be ready.
        executor.drain();
        // A failed lookup throws here, which is how the failure reaches the test.
        return std::move(future).get();
    }

    // The id is always left empty. That suits the settings and the audit log, while kinds that
    // need an id fail.
    ModelRegistry::Model documentModel(const ModelRegistry::Owner& o, FxDocumentType type, int userId = 1001)
    {
        auto future = registry.subscribeDocument(o, testUser(userId), QString(), type);
        executor.drain();
        return std::move(future).get();
    }

    // Declared before the registry because the registry receives its address: it is built first
    // and destroyed last.
    Futures::ManualExecutor executor;
    ModelRegistry registry;
    RegistryClock::time_point now = RegistryClock::time_point(std::chrono::hours(1));
    std::vector<Status> statuses;
    std::map<std::string, int> made;
    // These references keep dropped models alive. A new model can thus never get the address of an
    // old one, and comparing pointers reliably tells a reused model from a new one.
    std::vector<std::shared_ptr<TestListModel>> lists;
    std::vector<std::shared_ptr<TestDocumentModel>> documents;
};

TEST_F(ModelRegistryTest, RequestsOfOneCallerShareModelsByTheKeyOfEachKind)
{
    // Two addresses under one token, then a second token at the first address, so that each part
    // of a key varies alone.
    const auto a = owner("T", "10.0.0.1");
    const auto b = owner("T", "10.0.0.2");
    const auto other = owner("U", "10.0.0.1");

    // The client list is keyed by token and address; users, groups, settings and audit log by token.
    EXPECT_EQ(listModel(a, GCI_CLIENT), listModel(a, GCI_CLIENT));
    EXPECT_NE(listModel(a, GCI_CLIENT), listModel(b, GCI_CLIENT));
    EXPECT_EQ(listModel(a, GCI_USER), listModel(b, GCI_USER));
    EXPECT_NE(listModel(a, GCI_USER), listModel(other, GCI_USER));
    EXPECT_EQ(listModel(a, GCI_GROUP), listModel(b, GCI_GROUP));
    EXPECT_EQ(documentModel(a, GCI_SERVER_CONFIG), documentModel(b, GCI_SERVER_CONFIG));
    EXPECT_EQ(documentModel(a, GCI_AUDIT_LOG), documentModel(b, GCI_AUDIT_LOG));
    EXPECT_NE(documentModel(a, GCI_AUDIT_LOG), documentModel(other, GCI_AUDIT_LOG));
    // The second address cost one more client list, and the second token one more users list and
    // one more audit log. Together this makes 2 + 2 + 1 + 1 + 2 = 8 models, the count the registry
    // must report.
    EXPECT_EQ((std::map<std::string, int>{{"auditLog", 2}, {"clientList", 2}, {"groups", 1}, {"serverConfig", 1},
                                          {"users", 2}}),
              made);
    EXPECT_EQ(8u, registry.modelCount());
}

TEST_F(ModelRegistryTest, UnservedTypesAndMissingMakersFailWithTheirStatus)
{
    struct Case {
        FxDocumentType type;
        bool list;
        FxErrorCodeEnum code;
        QString message;
    };
    // The kinds fail differently for lists and documents: the audit log has no list, users have no
    // document model, and a canvas list fails for lack of a maker while a canvas document fails
    // for lack of a connection to it.
    const Case cases[] = {
        {GCI_SERVER_INDEX, true, GCI_INTERNAL_SERVER_ERROR, "Unsupported document type: 5"},
        {GCI_AUDIT_LOG, true, GCI_INTERNAL_SERVER_ERROR, "Unsupported document type: 12"},
        {GCI_USER, false, GCI_INTERNAL_SERVER_ERROR, "GCI_USER doesn't have document model"},
        {GCI_CANVAS, true, GCI_NOT_IMPLEMENTED, "Not implemented"},
        {GCI_API_TOKENS, false, GCI_BAD_REQUEST, " is not an integer"},
        {GCI_CANVAS, false, GCI_NOT_FOUND, "Canvas  was not found"},
        {GCI_SERVER_INDEX, false, GCI_NOT_FOUND, "ServerIndex  was not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        const auto o = owner("T", "a");
        try {
            if (c.list)
                listModel(o, c.type);
            else
                documentModel(o, c.type);
            // Reached only when the lookup returned a model instead of throwing.
            ADD_FAILURE() << "no failure";
        } catch (const RestapiError& e) {
            EXPECT_EQ(c.code, e.code());
            // Only the end of the text is compared, so an entry may leave out the beginning, as
            // the one for the API tokens does.
            EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(c.message)) << e.what();
        }
    }
}

TEST_F(ModelRegistryTest, IdleModelsAreCollectedAfterThirtySecondsUnlessInUse)
{
    const auto o = owner("T", "a");
    auto config = std::static_pointer_cast<TestDocumentModel>(documentModel(o, GCI_SERVER_CONFIG));
    auto audit = std::static_pointer_cast<TestDocumentModel>(documentModel(o, GCI_AUDIT_LOG));
    auto users = std::static_pointer_cast<TestListModel>(listModel(o, GCI_USER));
    auto groups = std::static_pointer_cast<TestListModel>(listModel(o, GCI_GROUP));
    auto clients = std::static_pointer_cast<TestListModel>(listModel(o, GCI_CLIENT));

    // Three different reasons to stay: a subscriber, a running upload and a held reference. The
    // settings and the client list have none.
    audit->addSubscriber(7);
    users->uploading = true;
    groups->gcAddRef();
    now += std::chrono::milliseconds(29900);
    registry.unsubscribeUnusedDocuments(30);
    EXPECT_EQ(5u, registry.modelCount()); // 29.9 s counts as 29

    // The age is now exactly 30 seconds, and a model of that age already goes: the limit is
    // inclusive.
    now += std::chrono::milliseconds(100);
    TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
    registry.unsubscribeUnusedDocuments(30);
    // The subscribed, the uploading and the used model stay; the idle two go.
    EXPECT_EQ(3u, registry.modelCount());
    EXPECT_EQ(2, trace.count("was not accessed for the 30 seconds and will be deallocated")) << trace.text().data();
    // Of the two dropped models one is the client list and the other the settings document, so the
    // list class is named once.
    EXPECT_EQ(1, trace.count("CallowayTests::TestListModel"));
    // These two lookups build new models, which brings the registry back to five.
    EXPECT_NE(config, documentModel(o, GCI_SERVER_CONFIG));
    EXPECT_NE(clients, listModel(o, GCI_CLIENT));
    EXPECT_EQ(audit, documentModel(o, GCI_AUDIT_LOG));
    EXPECT_EQ(groups, listModel(o, GCI_GROUP));

    // Immediate collection ignores age but still spares what is in use.
    registry.unsubscribeUnusedDocuments(0);
    // The two new models go although no time has passed since they were made, and the same three
    // as before remain.
    EXPECT_EQ(3u, registry.modelCount());
    // Each reason to stay is now taken away in its own way, after which nothing is spared.
    groups->gcRelease();
    users->uploading = false;
    audit->unsubscribe(7);
    registry.unsubscribeUnusedDocuments(0);
    EXPECT_EQ(0u, registry.modelCount());
}

TEST_F(ModelRegistryTest, ALookupRefreshesTheIdleTime)
{
    const auto o = owner("T", "a");
    const auto config = documentModel(o, GCI_SERVER_CONFIG);
    now += std::chrono::seconds(20);
    EXPECT_EQ(config, documentModel(o, GCI_SERVER_CONFIG));
    // The model is 40 seconds old but was last looked up 20 seconds ago. The limit of 30 is
    // measured from the lookup, so it stays.
    now += std::chrono::seconds(20);
    registry.unsubscribeUnusedDocuments(30);
    EXPECT_EQ(config, documentModel(o, GCI_SERVER_CONFIG));
}

TEST_F(ModelRegistryTest, RevokingATokenEndsOnlyItsSubscriptionsInRegistryAndIdOrder)
{
    const auto t1 = owner("T1", "a");
    const auto t2 = owner("T2", "a");
    auto clients = std::static_pointer_cast<TestListModel>(listModel(t1, GCI_CLIENT));
    auto config = std::static_pointer_cast<TestDocumentModel>(documentModel(t1, GCI_SERVER_CONFIG));
    // Same address and same kind as the model before it, but another token, so only the token can
    // keep it out of the revocation.
    auto otherToken = std::static_pointer_cast<TestDocumentModel>(documentModel(t2, GCI_SERVER_CONFIG));
    // The ids are added in falling order and the client list gets the highest one. The expected
    // order 12, 4, 9 therefore cannot come from the order of adding or from sorting all ids
    // together: the client list's registry comes first, and within one model the ids rise.
    config->addSubscriber(9);
    config->addSubscriber(4);
    clients->addSubscriber(12);
    otherToken->addSubscriber(5);

    // A newly made hash of the same text must match the one in the owner, so tokens are compared
    // by value.
    registry.onAuthTokenRevoked(Korrin::TokenHash::fromStored("T1"));
    const std::vector<Status> expected{{12, GCI_UNAUTHORIZED, "Invalid token"},
                                       {4, GCI_UNAUTHORIZED, "Invalid token"},
                                       {9, GCI_UNAUTHORIZED, "Invalid token"}};
    EXPECT_EQ(expected, statuses);
    // Ended ids move from the live set to this one and wait there until the front end unsubscribes
    // them.
    EXPECT_EQ((std::set<int>{4, 9, 12}), registry.endedSubscriptions());
    EXPECT_EQ((std::set<int>{5}), registry.subscribers());
    EXPECT_EQ(3u, registry.modelCount()); // revocation drops no model

    // The front end's unsubscribe of an ended id only clears it; a second one is reported.
    TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
    registry.unsubscribe(4);
    EXPECT_EQ(0, trace.count("No subscription with ID"));
    registry.unsubscribe(4);
    EXPECT_EQ(1, trace.count("No subscription with ID 4 found"));
    registry.unsubscribe(5);
    // An id that is still live is passed on to its model, unlike an ended one.
    EXPECT_EQ((std::vector<int>{5}), otherToken->unsubscribed);
    EXPECT_TRUE(registry.subscribers().empty());
}

TEST_F(ModelRegistryTest, BlockingAUserUpdatesItsModelsThenEndsAllButTheUsersList)
{
    const auto o = owner("T", "a");
    auto users = std::static_pointer_cast<TestListModel>(listModel(o, GCI_USER, 1001));
    auto config = std::static_pointer_cast<TestDocumentModel>(documentModel(o, GCI_SERVER_CONFIG, 1001));
    // Another user under another token. It must come through both changes below untouched.
    auto stranger = std::static_pointer_cast<TestDocumentModel>(documentModel(owner("S", "a"), GCI_AUDIT_LOG, 1002));
    users->addSubscriber(1);
    config->addSubscriber(2);
    stranger->addSubscriber(3);

    auto blocked = testUser(1001, "Blocked now");
    blocked.blocked = true;
    // The second argument tells whether a password reset is forced. Here it is not, so the models
    // receive the new record, as the changed names show.
    registry.onUserChanged(blocked, false);
    EXPECT_EQ("Blocked now", config->actingUser().fullName);
    EXPECT_EQ("Blocked now", users->actingUser().fullName);
    // Subscription 1 is missing because the users list keeps its subscribers when its user is
    // blocked.
    EXPECT_EQ((std::vector<Status>{{2, GCI_UNAUTHORIZED, "Invalid user"}}), statuses);
    EXPECT_EQ((std::set<int>{1, 3}), registry.subscribers());

    // A forced password reset ends the users list too, without handing the models the record.
    statuses.clear();
    registry.onUserChanged(testUser(1001, "Forced"), true);
    // Subscription 2 is not reported again, since it ended with the blocking. Subscription 1 ends
    // now, and the name "Forced" must not appear in the model.
    EXPECT_EQ((std::vector<Status>{{1, GCI_UNAUTHORIZED, "Invalid user"}}), statuses);
    EXPECT_EQ("Blocked now", users->actingUser().fullName);
    EXPECT_EQ((std::set<int>{3}), registry.subscribers());
}

TEST_F(ModelRegistryTest, DeletingAUserEndsEverySubscriptionButTheUsersList)
{
    const auto o = owner("T", "a");
    auto users = std::static_pointer_cast<TestListModel>(listModel(o, GCI_USER, 1001));
    // Both models are lists of the same class, user and token, so the differing outcome can depend
    // only on the kind.
    auto groups = std::static_pointer_cast<TestListModel>(listModel(o, GCI_GROUP, 1001));
    users->addSubscriber(1);
    groups->addSubscriber(2);
    registry.onUserRevoked(1001);
    // Deletion passes just the user's id and sends the same code and text as blocking does.
    EXPECT_EQ((std::vector<Status>{{2, GCI_UNAUTHORIZED, "Invalid user"}}), statuses);
    EXPECT_EQ((std::set<int>{1}), registry.subscribers());
}

TEST_F(ModelRegistryTest, GuestModelsAreMadeOnceAndStayOutsideTheRegistries)
{
    // The executor is not drained in this test, so the guest lookups must deliver a ready result
    // by themselves.
    auto config = std::move(registry.subscribeGuestServerConfig()).get();
    EXPECT_EQ(config, std::move(registry.subscribeGuestServerConfig()).get());
    EXPECT_EQ(100, config->actingUser().id);
    auto users = std::move(registry.subscribeGuestUsersModel()).get();
    EXPECT_EQ(users, std::move(registry.subscribeGuestUsersModel()).get());
    EXPECT_EQ(0u, registry.modelCount());
    // With a subscriber on the guest model, revoking the guest's own id 100 would send a status if
    // the registry searched this model. None may be sent, and the model must still be the same one
    // after an immediate collection.
    std::static_pointer_cast<TestDocumentModel>(config)->addSubscriber(3);
    registry.onUserRevoked(100);
    registry.unsubscribeUnusedDocuments(0);
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(config, std::move(registry.subscribeGuestServerConfig()).get());
}

} // namespace
