/*
 * Connects a back end's model registry to the concrete server-level classes. Installing stores
 * callables in the back end's ModelFactories; a model is built only when one of them is called,
 * with the owner, user or connection given then. The lambdas that build models hold the back end
 * by reference, so it must outlive every call of them.
 */
#include "Calloway/models/ServerLevelModels.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/registry/ModelFactories.h"
#include "Calloway/models/AuditLogModel.h"
#include "Calloway/models/ClientListModel.h"
#include "Calloway/models/ClientStateModel.h"
#include "Calloway/models/ServerConfigModel.h"
#include "Calloway/models/ServerIndexModel.h"

#include "server/KorrinServer.h"

#include "ferrow/StringUtils.h"

namespace Calloway {

QString serverLevelTypeName(std::type_index type)
{
    return QString::fromUtf8(Ferrow::StringUtils::demangle(type.name()));
}

void installServerLevelModels(ModelHost& backEnd)
{
    ModelFactories& factories = backEnd.modelFactories();
    factories.serverIndexModel = [&backEnd](const ModelFactories::Owner& owner, const Korrin::User& user,
                                            const std::shared_ptr<Korrin::DocumentConnection>& connection,
                                            const std::shared_ptr<Korrin::AuthHandler>& authHandler) {
        return ModelFactories::Model(std::make_shared<ServerIndexModel>(backEnd, owner, user, connection, authHandler));
    };
    // The pointer form of dynamic_cast yields null for another class instead of throwing, and also
    // accepts classes derived from ServerIndexModel.
    factories.isServerIndexModel = [](const DocumentModel& model) {
        return dynamic_cast<const ServerIndexModel*>(&model) != nullptr;
    };
    factories.clientListModel = [&backEnd](const ModelFactories::Owner& owner, const Korrin::User& user) {
        return ModelFactories::ListModel(std::make_shared<ClientListModel>(backEnd, owner, user));
    };
    // Stored directly, without a lambda, since nothing of the back end has to be bound to it.
    factories.isClientOnline = &ClientListModel::isClientOnline;
    factories.clientStateModel = [&backEnd](const ModelFactories::Owner& owner, const Korrin::User& user,
                                            const QString& clientId) {
        return ModelFactories::Model(std::make_shared<ClientStateModel>(backEnd, owner, user, clientId));
    };
    factories.serverConfigModel = [&backEnd](const Korrin::User& user) {
        return ModelFactories::Model(std::make_shared<ServerConfigModel>(backEnd, user));
    };
    // The audit log is fetched from the server each time a model is made, not once at
    // installation.
    factories.auditLogModel = [&backEnd](const Korrin::User& user) {
        return ModelFactories::Model(std::make_shared<AuditLogModel>(backEnd, user, backEnd.server().auditLog()));
    };
}

} // namespace Calloway
