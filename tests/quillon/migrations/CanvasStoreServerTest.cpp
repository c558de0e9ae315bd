// A real server with every document type of the checkout, on PostgreSQL (its database migrated by the
// data model's set) and on the JSON store: it starts, a client stores a canvas holding an element of
// every canvas type with a user value on each attribute, and after a restart another client loads every
// element back with the same values.
#include "CanvasServerFixture.h"
#include "ElementTypes.h"
#include "ElementValues.h"

#include "support/PgTestDatabase.h"
#include "support/TraceCapture.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/PostgresStoreServer.h"

#include "quillon/elements/Asset.h"
#include "quillon/elements/AuxPcStream.h"
#include "quillon/elements/CanvasElement.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/RdpConnection.h"
#include "quillon/elements/ScreenShareStream.h"
#include "quillon/elements/VideoAsset.h"
#include "quillon/migrations/BreviaMigrations.h"

#include "client/DocumentConnection.h"
#include "client/ElementFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

const QList<QByteArray> kElementTypes{
    "brevia_note", "brevia_annotation", "brevia_anchor", "brevia_bookmark", "brevia_bookmark_container",
    "brevia_canvas_link", "brevia_browser", "brevia_presentation_container", "brevia_presentation",
    "brevia_presentation_slide", "brevia_table", "brevia_table_cell", "brevia_connector", "brevia_folder",
    "brevia_folder_item", "brevia_canvas_background", "brevia_asset", "brevia_image_asset", "brevia_pdf_asset",
    "brevia_video_asset", "brevia_rdp_connection", "brevia_video_ip_stream", "brevia_video_screen_share_stream",
    "brevia_video_aux_pc_stream"};

void registerEveryElementType(Korrin::ElementFactory& factory)
{
    CanvasTest::registerElementTypes(factory);
    factory.addFactory<Quillon::Asset>("brevia_asset");
    factory.addFactory<Quillon::ImageAsset>("brevia_image_asset");
    factory.addFactory<Quillon::PDFAsset>("brevia_pdf_asset");
    factory.addFactory<Quillon::VideoAsset>("brevia_video_asset");
    factory.addFactory<Quillon::RdpConnection>("brevia_rdp_connection");
    factory.addFactory<Quillon::IPVideoStream>("brevia_video_ip_stream");
    factory.addFactory<Quillon::ScreenShareStream>("brevia_video_screen_share_stream");
    factory.addFactory<Quillon::AuxPcStream>("brevia_video_aux_pc_stream");
}

enum class Store { Json, Postgres };

// The checkout's document types on either store, with the data model's migration set for it.
class CanvasStoreServer : public ::testing::TestWithParam<Store>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Store::Json) {
            server.emplace([](const QString& root) {
                Korrin::Settings settings = TestSupport::JsonStoreServer::settings(root);
                settings.setDocumentTypeDirectory(QStringLiteral("quadrelle:server"));
                return TestSupport::JsonStoreServer::create(settings, Quillon::breviaServerMigrations(settings));
            });
            return;
        }
        REQUIRE_POSTGRES();
        pg.emplace();
        const Korrin::SqlSettings sql = pg->settings();
        server.emplace([sql](const QString& root) {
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
        registerEveryElementType(*a.factory);
        ASSERT_TRUE(a.subscribe());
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
        }));
        for (size_t i = 0; i < elements.size(); ++i)
            sent.push_back({kElementTypes.at(int(i)), elements[i]->guid(), CanvasTest::valueStates(*elements[i])});
    }
    // The store writes behind the answers; a restart reads only what reached the database.
    TestSupport::TraceCapture trace;
    ASSERT_TRUE(server->restart()) << trace.text().constData();

    CanvasTest::CanvasClient b{*server};
    registerEveryElementType(*b.factory);
    ASSERT_TRUE(b.subscribe());
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.type.constData());
        auto* there = dynamic_cast<Quillon::CanvasElement*>(b.document().findElementByGuid(s.guid));
        ASSERT_TRUE(there);
        EXPECT_EQ(CanvasTest::valueStates(*there), s.states);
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
