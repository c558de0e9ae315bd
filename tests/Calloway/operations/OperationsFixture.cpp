/*
 * Starts a real server for a test and replaces the model makers of its back end with ones that
 * build test models. A request then runs through the real lookup to a test model, whose answer
 * handler sends the received call back as JSON under the same request id, so the test can read
 * from the response what reached the model. The makers put the models into the fixture's vectors,
 * through which a test counts and changes them. SetUp must have started the server before
 * calloway() is used, since that call goes through the server.
 */
#include "OperationsFixture.h"

#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"

#include <QJsonArray>

#include <QJsonObject>

namespace CallowayOperationsTest {

using CallowayTests::ModelCall;
using CallowayTests::TestDocumentModel;
using CallowayTests::TestListModel;

void OperationsTest::SetUp()
{
    server.emplace();
    ASSERT_TRUE(server->started());
    auto& f = calloway().modelFactories();
    f.widgetTreeModel = [this](const auto&, const Korrin::User& user,
                               const std::shared_ptr<Korrin::DocumentConnection>& connection) {
        ++canvasModelsMade;
        // The document id comes from the open connection, not from the request's path.
        return document(user, QString::fromUtf8(connection->documentInfo()->documentId()), "qv-brevia");
    };
    f.groupsModel = [this](const Korrin::User& user, const auto&, Korrin::UserManager*) { return list(user); };
    f.usersModel = [this](const Korrin::User& user, const auto&, Korrin::UserManager*) { return list(user); };
    f.groupMembersModel = [this](const Korrin::User& user, const auto&, Korrin::UserManager*, int groupId) {
        return document(user, QString::number(groupId), "group-members");
    };
    f.serverConfigModel = [this](const Korrin::User& user) { return document(user, QString(), "server-config"); };
    // The flag is read when the check runs, so a test can change the outcome after the canvas
    // model has been made.
    f.isWidgetTreeModel = [this](const Calloway::DocumentModel& model) {
        return canvasModelsAreCanvases && model.docType() == "qv-brevia";
    };
    f.colorPresets = [](Calloway::DocumentModel&) {
        return QJsonValue(QJsonObject{{"annotation", QJsonArray{"#ff0000ff"}}});
    };
}

void OperationsTest::TearDown()
{
    // The fixture's own references go first, so that it keeps no model alive past the server its
    // answer handler uses.
    documents.clear();
    lists.clear();
    server.reset();
}

std::shared_ptr<TestDocumentModel> OperationsTest::document(const Korrin::User& user, const QString& id,
                                                            const QByteArray& type)
{
    auto model = std::make_shared<TestDocumentModel>(user, id, type);
    model->answer = [this](const ModelCall& call) { answer(call); };
    documents.push_back(model);
    return model;
}

std::shared_ptr<TestListModel> OperationsTest::list(const Korrin::User& user)
{
    auto model = std::make_shared<TestListModel>(user);
    model->answer = [this](const ModelCall& call) { answer(call); };
    lists.push_back(model);
    return model;
}

void OperationsTest::answer(const ModelCall& call)
{
    const QJsonObject text{{"op", call.operation},
                           {"id", call.id},
                           {"params", QJsonObject::fromVariantMap(call.parameters)}};
    // The operation's name picks the way out: "subscribeDocumentList" takes the first branch,
    // "getDocumentList" the second.
    if (call.operation.startsWith(QLatin1String("subscribe")))
        calloway().sendUniqueJson(call.requestId, text);
    else
        calloway().sendJson(call.requestId, text);
}

} // namespace CallowayOperationsTest
