#include "ServerModelsFixture.h"

#include "Calloway/models/ClientStateModel.h"

#include <memory>

namespace CallowayServerModelsTest {

// A client without any live client-state document: the model is ready at once and reports itself
// archived, so that the registry drops it and builds a new one when the client comes back.
TEST_F(ServerModelsTest, AClientStateModelWithoutDocumentsIsArchivedAtOnce)
{
    const auto model = std::make_shared<Calloway::ClientStateModel>(server->calloway(), nullptr,
                                                                    server->admin().user, QStringLiteral("c1"));
    EXPECT_EQ(QStringLiteral("c1"), model->docId());
    EXPECT_EQ("client-state", model->docType());
    EXPECT_TRUE(model->hasBeenArchived());
    EXPECT_FALSE(model->hasUploadingAssets());
    EXPECT_FALSE(model->hasSubscribers());
    EXPECT_TRUE(model->subscribers().empty());
    EXPECT_FALSE(model->getROClientState());
    EXPECT_FALSE(model->getRWClientState());
    EXPECT_TRUE(model->getWorkspaces().empty());
    EXPECT_TRUE(model->isGcAllowed());
}

TEST(ClientStateActions, ActionNamesAreExactText)
{
    using Action = Calloway::ClientStateModel::Action;
    const std::pair<QVariantMap, Action> cases[] = {
        {{{"action", "set_workspace"}}, Action::SetWorkspace},
        {{{"action", "open_canvas"}}, Action::OpenCanvas},
        {{{"action", "SET_WORKSPACE"}}, Action::None},
        {{{"action", " open_canvas"}}, Action::None},
        {{}, Action::None},
    };
    for (const auto& [parameters, action] : cases)
        EXPECT_EQ(int(action), int(Calloway::ClientStateModel::parseAction(parameters)));
}

// The registry refuses a client that has no live client-state document before any model is built.
TEST_F(ServerModelsTest, RequestsOnAnOfflineClientAreNotFound)
{
    for (const char* target : {"/api/v1/clients/c9/workspaces", "/api/v1/clients/c9/workspaces/0",
                               "/api/v1/clients/c9/video-outputs", "/api/v1/clients/c9/video-inputs/0"}) {
        SCOPED_TRACE(target);
        const auto response = asAdmin("GET", target);
        EXPECT_EQ(404, response.status) << response.body.constData();
        EXPECT_TRUE(response.body.contains("Client c9 is offline")) << response.body.constData();
    }
}

} // namespace CallowayServerModelsTest
