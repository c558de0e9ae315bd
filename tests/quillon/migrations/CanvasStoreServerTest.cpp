// A real server with every document type of the checkout, on PostgreSQL (its database migrated by the
// data model's set) and on the JSON store: it starts, a client stores a canvas holding an element of
// every canvas type with a user value on each attribute, and after a restart another client loads every
// element back with the same values.
#include "CanvasServerFixture.h"
#include "ElementValues.h"

#include "support/PgTestDatabase.h"
#include "support/TraceCapture.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/PostgresStoreServer.h"

#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/CanvasElement.h"
#include "quillon/migrations/BreviaMigrations.h"

#include "client/AttributeGroups.h"
#include "client/DocumentConnection.h"
#include "client/ElementFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Every stored element type of the canvas registry but its root.
const QList<QByteArray> kElementTypes{
    "brevia_note", "brevia_annotation", "brevia_anchor", "brevia_bookmark", "brevia_bookmark_container",
    "brevia_canvas_link", "brevia_browser", "brevia_presentation_container", "brevia_presentation",
    "brevia_presentation_slide", "brevia_table", "brevia_table_cell", "brevia_connector", "brevia_connector_container",
    "brevia_folder", "brevia_folder_item", "brevia_canvas_background", "brevia_asset", "brevia_image_asset",
    "brevia_pdf_asset", "brevia_video_asset", "brevia_rdp_connection", "brevia_video_ip_stream",
    "brevia_video_screen_share_stream", "brevia_video_aux_pc_stream", "brevia_video_output_anchor",
    "brevia_video_output_map", "brevia_video_output_sink"};

// A client that builds canvases with the canvas registry.
void useCanvasRegistry(CanvasTest::CanvasClient& client)
{
    client.factory = Quillon::SharedCanvas::elementFactory();
    client.manager().setElementFactory(Quillon::SharedCanvas::documentType(), client.factory);
}

// The values of the element that the registry lets reach the server.
std::vector<CanvasTest::ValueState> synchronisedStates(Quillon::CanvasElement& element, const QByteArray& type)
{
    const auto groups = Quillon::SharedCanvas::elementFactory()->findAttributeGroupsForType(type);
    std::vector<CanvasTest::ValueState> states = CanvasTest::valueStates(element);
    states.erase(std::remove_if(states.begin(), states.end(),
                                [&](const CanvasTest::ValueState& state) {
                                    return groups && groups->unsynchronisedAttributes.contains(state.name);
                                }),
                 states.end());
    return states;
}

enum class Store { Json, Postgres };

constexpr const char* kCanvasRoot = "brevia_shared_canvas";

// The checkout's document types on either store, with the data model's migration set for it.
class CanvasStoreServer : public ::testing::TestWithParam<Store>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Store::Json) {
            server.emplace(kCanvasRoot, [](const QString& root) {
                Korrin::Settings settings = TestSupport::JsonStoreServer::settings(root);
                settings.setDocumentTypeDirectory(QStringLiteral("quadrelle:server"));
                return TestSupport::JsonStoreServer::create(settings, Quillon::breviaServerMigrations(settings));
            });
            return;
        }
        REQUIRE_POSTGRES();
        pg.emplace();
        const Korrin::SqlSettings sql = pg->settings();
        server.emplace(kCanvasRoot, [sql](const QString& root) {
            Korrin::Settings settings = TestSupport::PostgresStoreServer::settings(root, sql);
            settings.setDocumentTypeDirectory(QStringLiteral("quadrelle:server"));
            settings.setStrictSchemaVerification(true);
            return TestSupport::JsonStoreServer::create(settings, Quillon::breviaServerMigrations(settings));
        });
    }

    std::optional<PgTestDatabase> pg;
    std::optional<CanvasTest::CanvasServer> server;
};

TEST_P(CanvasStoreServer, EveryCanvasElementTypeIsStoredAndLoadedBackWithItsValues)
{
    ASSERT_TRUE(server->started());
    struct Sent
    {
        QByteArray type;
        QByteArray guid;
        std::vector<CanvasTest::ValueState> states;
    };
    std::vector<Sent> sent;
    {
        CanvasTest::CanvasClient a{*server};
        useCanvasRegistry(a);
        ASSERT_TRUE(a.subscribe());
        auto* canvas = dynamic_cast<Quillon::SharedCanvas*>(a.root());
        ASSERT_TRUE(canvas);
        std::vector<Quillon::CanvasElement*> elements;
        ASSERT_TRUE(a.commit([&] {
            int salt = 0;
            for (const QByteArray& type : kElementTypes) {
                auto* element = dynamic_cast<Quillon::CanvasElement*>(a.factory->createElement(type));
                ASSERT_TRUE(element) << type.constData();
                element->initName();
                ++salt;
                for (Ostrel::Attribute* attribute : CanvasTest::valueAttributes(*element))
                    CanvasTest::setUserValue(*attribute, salt);
                a.root()->addAttribute(element);
                elements.push_back(element);
            }
            for (Ostrel::Attribute* attribute : CanvasTest::valueAttributes(*canvas))
                CanvasTest::setUserValue(*attribute, ++salt);
        }));
        sent.push_back({kCanvasRoot, canvas->guid(), synchronisedStates(*canvas, kCanvasRoot)});
        for (size_t i = 0; i < elements.size(); ++i)
            sent.push_back({kElementTypes.at(int(i)), elements[i]->guid(), synchronisedStates(*elements[i], kElementTypes.at(int(i)))});
    }
    // The store writes behind the answers; a restart reads only what reached the database.
    TestSupport::TraceCapture trace;
    ASSERT_TRUE(server->restart()) << trace.text().constData();

    CanvasTest::CanvasClient b{*server};
    useCanvasRegistry(b);
    ASSERT_TRUE(b.subscribe());
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.type.constData());
        auto* there = dynamic_cast<Quillon::CanvasElement*>(s.guid == b.root()->guid() ? b.root()
                                                                                       : b.document().findElementByGuid(s.guid));
        ASSERT_TRUE(there);
        EXPECT_EQ(synchronisedStates(*there, s.type), s.states);
    }
    EXPECT_EQ(trace.count("Failed"), 0) << trace.text().constData();
    // A canvas is stored at the current version, so a restart migrates nothing.
    EXPECT_EQ(trace.count("Migrated "), 0) << trace.text().constData();
}

INSTANTIATE_TEST_SUITE_P(Stores, CanvasStoreServer, ::testing::Values(Store::Json, Store::Postgres),
                         [](const ::testing::TestParamInfo<Store>& info) {
                             return info.param == Store::Json ? "Json" : "Postgres";
                         });

} // namespace
