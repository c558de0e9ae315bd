/*
 * Checks how the names of client state documents become client records, lists and differences
 * between lists, mostly by calling the model's static functions on hand-made document infos
 * without a server. A name is decoded into a record, decoded records are merged into a list with
 * one entry per client id, and two such lists are compared to find what to report. The last test
 * asks a real server that has no clients.
 */
#include "ServerModelsFixture.h"

#include "Calloway/models/ClientListModel.h"

#include "client/DocumentInfo.h"
#include "client/Documents.h"
#include "core/DocumentState.h"

#include <memory>

namespace CallowayServerModelsTest {

namespace {

using Calloway::ClientInfo;
using Calloway::ClientListModel;
using Calloway::ClientsList;

// Only the name and the state differ in what the records show; the document id serves to tell
// which document a record came from.
std::shared_ptr<Korrin::DocumentInfo> clientDocument(const QByteArray& id, const QString& name,
                                                      Korrin::DocumentState state = Korrin::ActiveAutosave)
{
    auto info = std::make_shared<Korrin::DocumentInfo>();
    info->setDocumentId(id);
    info->setDocumentType("client-state");
    info->setDocumentName(name);
    info->setDocumentState(state);
    return info;
}

} // namespace

TEST(ClientRecords, DocumentNamesDecodeIntoRecords)
{
    struct Case {
        QString name;
        Korrin::DocumentState state;
        bool decodes;
        QJsonObject json;
        int userId;
    };
    // The parts are id, version, build, access, installation name and an optional user id. An
    // empty build still leaves its brackets, "2.5 []". A user id that is missing or no number
    // gives 0, and further parts are ignored. Access is case-sensitive, so RW is refused, as is a
    // name with only four parts. An Invalidated document decodes with the state "deleted".
    const std::vector<Case> cases{
        {"c1:2.5:b7:rw:Lobby:42", Korrin::ActiveAutosave, true,
         QJsonObject{{"id", "c1"}, {"version", "2.5 [b7]"}, {"installation_name", "Lobby"}, {"access", "rw"},
                     {"state", "normal"}},
         42},
        {"c1:2.5::ro:Lobby", Korrin::DisabledAutosave, true,
         QJsonObject{{"id", "c1"}, {"version", "2.5 []"}, {"installation_name", "Lobby"}, {"access", "ro"},
                     {"state", "normal"}},
         0},
        {"c2:1:2:ro:Hall:x:extra", Korrin::Invalidated, true,
         QJsonObject{{"id", "c2"}, {"version", "1 [2]"}, {"installation_name", "Hall"}, {"access", "ro"},
                     {"state", "deleted"}},
         0},
        {"c1:2.5:b7:RW:Lobby", Korrin::ActiveAutosave, false, {}, 0},
        {"c1:2.5:b7:rw", Korrin::ActiveAutosave, false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ClientInfo record;
        ASSERT_EQ(c.decodes, ClientListModel::docInfoToClientInfo(*clientDocument("d", c.name, c.state), record));
        if (c.decodes) {
            EXPECT_EQ(c.json, record.toJson());
            EXPECT_EQ(c.userId, record.userId);
        }
    }
}

TEST(ClientRecords, ListsSkipArchivedAndDoubledClients)
{
    Korrin::Documents documents;
    // Of five documents three give pairs: "c" is archived and "d" does not decode. "a" and "b"
    // both name client c1, so the list built from the pairs has two clients.
    documents.addDocumentInfo(clientDocument("a", "c1:1:1:rw:One:1"));
    documents.addDocumentInfo(clientDocument("b", "c1:1:1:rw:One:2"));
    documents.addDocumentInfo(clientDocument("c", "c2:1:1:rw:Two", Korrin::Archived));
    documents.addDocumentInfo(clientDocument("d", "c3:1:1:RW:Bad"));
    documents.addDocumentInfo(clientDocument("e", "c0:1:1:ro:Zero", Korrin::Invalidated));
    const auto pairs = ClientListModel::listClientStateDocuments(documents);
    ASSERT_EQ(3u, pairs.size());
    EXPECT_EQ("a", pairs[0].first);
    const ClientsList list = ClientListModel::buildClientList(pairs);
    ASSERT_EQ(2u, list.size());
    // The list is ordered by client id, not by arrival: c0 comes first although its document was
    // added last.
    EXPECT_EQ("c0", list.toJson()[0].toObject().value("id").toString());
    EXPECT_EQ("deleted", list.toJson()[0].toObject().value("state").toString());
    // Of two documents for one client the first pair wins, hence user 1 and not 2.
    EXPECT_EQ(1, list.find("c1")->second.userId);

    auto shared = std::make_shared<Korrin::Documents>();
    shared->addDocumentInfo(clientDocument("c", "c2:1:1:rw:Two", Korrin::Archived));
    shared->addDocumentInfo(clientDocument("a", "c1:1:1:rw:One"));
    EXPECT_TRUE(ClientListModel::isClientOnline(shared, QStringLiteral("c1")));
    EXPECT_FALSE(ClientListModel::isClientOnline(shared, QStringLiteral("c2")));
}

TEST(ClientRecords, DifferencesReportLeavingComingAndChangedClientsOnce)
{
    // Builds the lists through the real decoding. All documents share the id "d", which does no
    // harm because clients are told apart by the id within the name. EXPECT is used since a lambda
    // returning a value cannot contain ASSERT.
    auto list = [](std::vector<std::pair<QString, Korrin::DocumentState>> names) {
        std::vector<std::pair<QByteArray, ClientInfo>> pairs;
        for (const auto& [name, state] : names) {
            ClientInfo record;
            EXPECT_TRUE(ClientListModel::docInfoToClientInfo(*clientDocument("d", name, state), record));
            pairs.emplace_back("d", record);
        }
        return ClientListModel::buildClientList(pairs);
    };
    const ClientsList before = list({{"a:1:1:rw:A", Korrin::ActiveAutosave}, {"b:1:1:rw:B", Korrin::ActiveAutosave}});
    // "a" renamed its installation, "b" left, "c" came; only the user id of nothing else changed.
    const ClientsList after = list({{"a:1:1:rw:Renamed", Korrin::ActiveAutosave}, {"c:1:1:ro:C", Korrin::ActiveAutosave}});
    // The difference comes in order of client id: a changed client with its new record, one that
    // left with the state "deleted", and a new one as it is.
    const QJsonArray diff = ClientListModel::clientListDiff(before, after).toJson();
    ASSERT_EQ(3, diff.size());
    EXPECT_EQ((QJsonObject{{"id", "a"}, {"version", "1 [1]"}, {"installation_name", "Renamed"}, {"access", "rw"},
                           {"state", "normal"}}),
              diff[0].toObject());
    EXPECT_EQ("b", diff[1].toObject().value("id").toString());
    EXPECT_EQ("deleted", diff[1].toObject().value("state").toString());
    EXPECT_EQ("c", diff[2].toObject().value("id").toString());

    // Only the user ids differ here. They are not part of a record's JSON, so nobody is told of
    // such a change.
    const ClientsList sameButUser = list({{"a:1:1:rw:A:7", Korrin::ActiveAutosave}, {"b:1:1:rw:B:8", Korrin::ActiveAutosave}});
    EXPECT_TRUE(ClientListModel::clientListDiff(before, sameButUser).empty());
}

// No clients is an empty array with status 200, whereas asking for one unknown client gives 404.
TEST_F(ServerModelsTest, WithoutConnectedClientsTheClientListIsEmpty)
{
    const auto list = asAdmin("GET", "/api/v1/clients");
    ASSERT_EQ(200, list.status) << list.body.constData();
    EXPECT_TRUE(jsonArray(list).isEmpty()) << list.body.constData();
    const auto missing = asAdmin("GET", "/api/v1/clients/nobody");
    EXPECT_EQ(404, missing.status) << missing.body.constData();
}

} // namespace CallowayServerModelsTest
