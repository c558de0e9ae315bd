/*
 * Binds the model host into four factory functions, so that the back end can later build an
 * account model from just a user, an authentication handler and the model's own ids.
 */
#include "Calloway/models/AccountModels.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/models/ApiTokensModel.h"
#include "Calloway/models/GroupMembersModel.h"
#include "Calloway/models/GroupsModel.h"
#include "Calloway/models/UsersModel.h"
#include "Calloway/registry/ModelFactories.h"

namespace Calloway {

void installAccountModels(ModelHost& calloway)
{
    // Taken by reference: a copy would be filled and then thrown away when this function returns.
    ModelFactories& factories = calloway.modelFactories();
    ModelHost* client = &calloway;
    // The host is captured as a plain pointer and the handler is handed on as a raw one, so both
    // must outlive a model that stores them, as ApiTokensModel does.
    factories.usersModel = [client](const Korrin::User& user, const std::shared_ptr<Korrin::AuthHandler>& auth,
                                    Korrin::UserManager* users) -> ModelFactories::ListModel {
        return std::make_shared<UsersModel>(*client, user, auth.get(), users);
    };
    factories.groupsModel = [client](const Korrin::User& user, const std::shared_ptr<Korrin::AuthHandler>& auth,
                                     Korrin::UserManager* users) -> ModelFactories::ListModel {
        return std::make_shared<GroupsModel>(*client, user, auth.get(), users);
    };
    factories.groupMembersModel = [client](const Korrin::User& user, const std::shared_ptr<Korrin::AuthHandler>& auth,
                                           Korrin::UserManager* users, int groupId) -> ModelFactories::Model {
        return std::make_shared<GroupMembersModel>(*client, user, auth.get(), users, groupId);
    };
    factories.apiTokensModel = [client](const Korrin::User& user, const std::shared_ptr<Korrin::AuthHandler>& auth,
                                        int userId) -> ModelFactories::Model {
        return std::make_shared<ApiTokensModel>(*client, user, auth.get(), userId);
    };
}

} // namespace Calloway
