/*
 * Loads the installed document type definitions once for the whole suite and compares them with
 * the node types, attribute type ids and flags expected here. The suite set-up stores the parsed
 * types, the result of the load and the error lines traced during it in static members, which the
 * tests only read. Most checks go through two helpers: one turns a node type into a map from
 * attribute name to type id, the other gives a single attribute definition whose flags can be
 * read. A change to a definition file that alters a pinned attribute set or count has to be
 * matched by a change here.
 */
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerDocumentTypes.h"

#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <QDir>

#include <map>
#include <vector>

namespace {

using Korrin::ServerDocumentNodeTypes;
using Korrin::ServerDocumentTypes;

// Type ids as the loaded definitions report them. They are spelled out as numbers, so a change of
// id in the code that loads the definitions fails these tests instead of being followed silently.
constexpr uint32_t kBool = 1, kColor = 2, kReal = 3, kInteger = 9, kBigint = 11, kVector2i = 16, kVector2f = 17,
                   kText = 35, kLocation = 49, kSizef = 50, kAsset = 51, kSizei = 52;
// The numeric arrays are 0x1000000 plus the scalar id, for example 0x1000009 for integer 9 and
// 0x100000B for bigint 11. The colour array does not follow this: its low part is 0x30, while the
// scalar colour is 2, so an array id cannot be derived from the scalar in general.
constexpr uint32_t kRealArray = 0x1000003, kIntegerArray = 0x1000009, kBigintArray = 0x100000B,
                   kColorArray = 0x1000030, kBezierArray = 0x1000035;

// The installed definition files, found through the "quadrelle:server" search path as the server finds them.
class DefinitionFilesTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the files are parsed a single time. The
    // search path has to be registered before the load, because "quadrelle:server" resolves
    // through it to the "server" entry under BreviaAssets.
    static void SetUpTestSuite()
    {
        QDir::addSearchPath(QStringLiteral("quadrelle"), QStringLiteral(BREVIA_DATA_DIR "/BreviaAssets"));
        // The capture has to exist before the load starts in order to see its traces. It ends with
        // this function, so the error lines are copied into a vector that lives until the suite is
        // torn down.
        TestSupport::TraceCapture capture;
        loaded = new ServerDocumentTypes;
        ok = loaded->loadDocumentTypes(QStringLiteral("quadrelle:server"));
        errors = new std::vector<QByteArray>(capture.lines(Ferrow::Trace::Error));
    }
    static void TearDownTestSuite()
    {
        delete loaded;
        delete errors;
    }

    // name -> (type id, read-only, persistent) of one node type.
    static std::map<QByteArray, uint32_t> attributes(const QByteArray& documentType, const QByteArray& nodeType)
    {
        // The map holds the type id alone; the readOnly and persistent flags are reached through
        // attribute(). Names are keys, so a size check counts distinct names.
        std::map<QByteArray, uint32_t> result;
        const std::shared_ptr<ServerDocumentNodeTypes> types = loaded->documentType(documentType);
        const Korrin::ServerNodeTypeDefinition* type = types ? types->findType(nodeType) : nullptr;
        if (!type) {
            // The failure is recorded but does not stop the test. The empty map returned next also
            // fails a comparison with a non-empty expected map, and at() on it throws, which ends
            // the calling test.
            ADD_FAILURE() << documentType.constData() << " lacks " << nodeType.constData();
            return result;
        }
        for (const Korrin::ServerAttributeTypeDefinition& a : type->attributes)
            result[a.name] = a.typeId;
        return result;
    }

    // Gives the definition itself, for checks on flags that attributes() leaves out. Unlike
    // attributes() it does not test for a missing document type or attribute, so call it only with
    // names that the files define. The result is a reference into the loaded types and must not be
    // used after the suite is torn down.
    static const Korrin::ServerAttributeTypeDefinition& attribute(const QByteArray& documentType, const QByteArray& nodeType,
                                                                  const QByteArray& name)
    {
        const Korrin::ServerNodeTypeDefinition& type = loaded->documentType(documentType)->type(nodeType);
        return type.attributes[type.indexOfAttribute(name)];
    }

    // Static because SetUpTestSuite runs without a test object, while gtest makes a new fixture
    // object for each test.
    static inline ServerDocumentTypes* loaded = nullptr;
    static inline bool ok = false;
    static inline std::vector<QByteArray>* errors = nullptr;
};

TEST_F(DefinitionFilesTest, EveryDocumentTypeFileParses)
{
    EXPECT_TRUE(ok);
    // The first error line is added to the message so that a broken file can be identified; the
    // inner test avoids calling front() on an empty vector.
    EXPECT_TRUE(errors->empty()) << (errors->empty() ? "" : errors->front().constData());
    // List equality includes the order, so the names must come back in this alphabetical sequence
    // as well as being complete.
    EXPECT_EQ(loaded->documentTypeNames(), (QList<QByteArray>{"client-state", "personal-folder", "qv-brevia",
                                                              "server-index", "vantor-action"}));
}

TEST_F(DefinitionFilesTest, EveryDocumentTypeHasTheAssetMirror)
{
    for (const QByteArray& documentType : loaded->documentTypeNames()) {
        const std::shared_ptr<ServerDocumentNodeTypes> types = loaded->documentType(documentType);
        // A fatal assertion, since the checks that follow use the type without testing it again.
        // The document type is printed because the loop runs the same checks for each one.
        ASSERT_NE(types->findType("asset_node"), nullptr) << documentType.constData();
        EXPECT_TRUE(types->type("asset_node").transient);
        EXPECT_TRUE(types->type("asset_container").transient);
        EXPECT_NE(types->findType("node"), nullptr);
        // Whole maps are compared, so an additional attribute fails the test just as a missing one
        // or a changed type id does.
        EXPECT_EQ(attributes(documentType, "asset_node"),
                  (std::map<QByteArray, uint32_t>{{"size", kBigint}, {"received-size", kBigint},
                                                   {"original-filename", kText}, {"server-state", kInteger},
                                                   {"connection-id", kInteger}}));
        EXPECT_TRUE(attribute(documentType, "asset_node", "received-size").readOnly);
    }
}

TEST_F(DefinitionFilesTest, CanvasElementsCarryTheBaseChainAndTheirOwnAttributes)
{
    const std::map<QByteArray, uint32_t> item = {
        {"location", kLocation}, {"depth", kReal}, {"size", kSizef}, {"scale", kReal}, {"pinned", kBool}};
    // Adds the five shared item attributes to an element's own. The argument is a copy, so item
    // stays unchanged between calls. A map insert skips keys that are already present, so an
    // attribute listed in both would keep the type given by the element. For brevia_note, five own
    // attributes and five shared ones make ten.
    auto with = [&](std::map<QByteArray, uint32_t> own) {
        own.insert(item.begin(), item.end());
        return own;
    };
    EXPECT_EQ(attributes("qv-brevia", "brevia_note"), with({{"text", kText}, {"background-color", kColor}, {"title", kText},
                                                             {"text-color", kColor}, {"auto-text-color", kBool}}));
    EXPECT_EQ(attributes("qv-brevia", "brevia_shared_canvas"),
              with({{"anchor-ids", kBigintArray}, {"annotation-color-presets", kColorArray},
                    {"note-background-color-presets", kColorArray}, {"note-text-color-presets", kColorArray},
                    {"connector-color-presets", kColorArray}, {"reset-color-presets-request", kInteger}}));
    // The annotation is compared without with(): it has location and depth but not size, scale or
    // pinned, so the shared set would not match.
    EXPECT_EQ(attributes("qv-brevia", "brevia_annotation"),
              (std::map<QByteArray, uint32_t>{{"location", kLocation}, {"depth", kReal}, {"annotation-page", kInteger},
                                               {"line-width", kReal}, {"line-color", kColor}, {"points", kBezierArray}}));
    EXPECT_EQ(attributes("qv-brevia", "brevia_table"),
              with({{"grid-size", kSizei}, {"column-widths", kRealArray}, {"row-heights", kRealArray}, {"title", kText}}));
    EXPECT_EQ(attributes("qv-brevia", "brevia_table_cell"), with({{"cell-index", kVector2i}}));
    EXPECT_EQ(attributes("qv-brevia", "brevia_browser"),
              with({{"source", kText}, {"title", kText}, {"transparent-mode", kBool}, {"main-frame-scroll-offset", kVector2f}}));
    // For the larger types a few attributes are picked out and the total is pinned. Here five are
    // checked by name and the count must be 19, so adding or removing any other attribute is still
    // noticed. A name that is absent makes at() throw, and gtest reports that as a failure.
    const std::map<QByteArray, uint32_t> video = attributes("qv-brevia", "brevia_video_asset");
    EXPECT_EQ(video.at("source"), kAsset);
    EXPECT_EQ(video.at("companions-source"), kAsset);
    EXPECT_EQ(video.at("seek-timestamp"), kBigint);
    EXPECT_EQ(video.at("playback-state"), kInteger);
    EXPECT_EQ(video.at("model-pitch"), kReal);
    EXPECT_EQ(video.size(), 5u + 9u + 5u);
    EXPECT_EQ(attributes("qv-brevia", "brevia_pdf_asset").at("index"), kReal);
    EXPECT_EQ(attributes("qv-brevia", "brevia_connector").size(), 11u);
    EXPECT_EQ(attributes("qv-brevia", "brevia_connector").at("src-rel-location"), kLocation);
    EXPECT_EQ(attributes("qv-brevia", "brevia_canvas_background").at("background-video-anchor"), kBigint);
    EXPECT_EQ(attributes("qv-brevia", "brevia_canvas_background").size(), 12u);
    EXPECT_EQ(attributes("qv-brevia", "brevia_presentation_slide").size(), 7u);
    EXPECT_EQ(attributes("qv-brevia", "brevia_video_screen_share_stream").at("remote-touch-enabled"), kBool);
    EXPECT_EQ(attributes("qv-brevia", "brevia_folder_item").at("preview"), kAsset);
}

TEST_F(DefinitionFilesTest, EveryRegisteredCanvasElementTypeIsDefined)
{
    const std::shared_ptr<ServerDocumentNodeTypes> canvas = loaded->documentType("qv-brevia");
    // The expectation is not fatal, so one run lists each missing type by name instead of stopping
    // at the first.
    for (const char* type :
         {"brevia_anchor", "brevia_annotation", "brevia_browser", "brevia_bookmark", "brevia_bookmark_container",
          "brevia_asset", "brevia_canvas_link", "brevia_image_asset", "brevia_note", "brevia_pdf_asset",
          "brevia_video_asset", "brevia_video_ip_stream", "brevia_video_screen_share_stream",
          "brevia_video_aux_pc_stream", "brevia_shared_canvas", "brevia_table", "brevia_table_cell",
          "brevia_video_output_anchor", "brevia_video_output_map", "brevia_video_output_sink",
          "brevia_presentation_container", "brevia_presentation", "brevia_presentation_slide",
          "brevia_canvas_background", "brevia_rdp_connection", "brevia_connector", "brevia_connector_container",
          "node", "brevia_connection", "brevia_leadership", "brevia_interaction", "brevia_view", "brevia_folder_item",
          "brevia_folder"})
        EXPECT_NE(canvas->findType(type), nullptr) << type;
    for (const char* type : {"brevia_connection", "brevia_leadership", "brevia_interaction", "brevia_view"})
        EXPECT_TRUE(canvas->type(type).transient) << type;
    // The counterpart to the loop above: an ordinary element must not be transient, which rules
    // out a loader that sets the flag on everything.
    EXPECT_FALSE(canvas->type("brevia_note").transient);
    EXPECT_EQ(attributes("qv-brevia", "brevia_view").at("presenting"), kText);
    EXPECT_EQ(attributes("qv-brevia", "brevia_view").at("scale"), kReal);

    // Personal folders are a document type with definitions of their own, so the elements they
    // hold are looked up again there; finding them in "qv-brevia" proves nothing about this type.
    const std::shared_ptr<ServerDocumentNodeTypes> personal = loaded->documentType("personal-folder");
    for (const char* type : {"brevia_folder_item", "brevia_folder", "brevia_personal_folder", "brevia_annotation",
                             "brevia_asset", "brevia_browser", "brevia_canvas_link", "brevia_image_asset", "brevia_note",
                             "brevia_pdf_asset", "brevia_table", "brevia_table_cell", "brevia_video_asset"})
        EXPECT_NE(personal->findType(type), nullptr) << type;
    EXPECT_EQ(attributes("personal-folder", "brevia_personal_folder"),
              (std::map<QByteArray, uint32_t>{{"folder-name", kText}, {"order", kReal}, {"user-email", kText},
                                               {"user-first-name", kText}, {"user-last-name", kText},
                                               {"user-vantor-code", kBigint}}));
}

TEST_F(DefinitionFilesTest, ServerIndexTypesAndFlags)
{
    EXPECT_EQ(attributes("server-index", "server_index"),
              (std::map<QByteArray, uint32_t>{{"owner", kInteger}, {"editors-can-share", kBool}, {"folder-name", kText}}));
    // The folder type is expected to have the same three attributes as the index root above, so a
    // change to one should be considered for both.
    EXPECT_EQ(attributes("server-index", "server_index_folder"),
              (std::map<QByteArray, uint32_t>{{"owner", kInteger}, {"editors-can-share", kBool}, {"folder-name", kText}}));
    const std::map<QByteArray, uint32_t> canvas = attributes("server-index", "canvas_document");
    EXPECT_EQ(canvas.size(), 15u);
    EXPECT_EQ(canvas.at("editors-can-share"), kBool);
    EXPECT_EQ(canvas.at("canvas-id"), kText);
    EXPECT_EQ(canvas.at("preview"), kAsset);
    EXPECT_EQ(canvas.at("new-resolution"), kSizef);
    // The maps of type ids cannot show flags, so the definitions are read directly. Both initial
    // passwords must be marked as not persistent.
    EXPECT_FALSE(attribute("server-index", "canvas_document", "initial-main-password").persistent);
    EXPECT_FALSE(attribute("server-index", "canvas_document", "initial-access-password").persistent);
    // The pair checks that the flag is kept per attribute: the id is read-only while the name of
    // the same node type can be written.
    EXPECT_TRUE(attribute("server-index", "canvas_document", "canvas-id").readOnly);
    EXPECT_FALSE(attribute("server-index", "canvas_document", "canvas-name").readOnly);
    EXPECT_EQ(attributes("server-index", "user"),
              (std::map<QByteArray, uint32_t>{{"full-name", kText}, {"email", kText}, {"is-admin", kBool},
                                               {"is-blocked", kBool}, {"groups", kIntegerArray}, {"avatar-color", kColor}}));
    EXPECT_EQ(attributes("server-index", "group"),
              (std::map<QByteArray, uint32_t>{{"group-name", kText}, {"description", kText}}));
    const std::shared_ptr<ServerDocumentNodeTypes> index = loaded->documentType("server-index");
    // Users, groups and their containers must be transient, in contrast to canvas_document, which
    // is checked after the loop.
    for (const char* type : {"user", "group", "user_container", "group_container"})
        EXPECT_TRUE(index->type(type).transient) << type;
    EXPECT_FALSE(index->type("canvas_document").transient);
}

TEST_F(DefinitionFilesTest, ClientStateAndCodeActionTypes)
{
    const std::map<QByteArray, uint32_t> workspace = attributes("client-state", "brevia_workspace");
    // Three attributes are checked by name below; the other twelve are covered only by this count.
    EXPECT_EQ(workspace.size(), 15u);
    EXPECT_EQ(workspace.at("canvas-size"), kSizef);
    EXPECT_EQ(workspace.at("view-location"), kLocation);
    EXPECT_EQ(workspace.at("owner"), kInteger);
    EXPECT_EQ(attributes("client-state", "client_state_video_output_sink"),
              (std::map<QByteArray, uint32_t>{{"source", kText}, {"output-name", kText}, {"index", kInteger},
                                               {"suspended", kBool}}));
    EXPECT_EQ(attributes("client-state", "client_state_video_input"),
              (std::map<QByteArray, uint32_t>{{"source", kText}, {"name", kText}, {"resolution", kSizei}}));
    // These types are tested for presence only, so their attributes can change without failing
    // here.
    for (const char* type : {"brevia_client_state", "client_state_video_map", "client_state_video_input_map"})
        EXPECT_NE(loaded->documentType("client-state")->findType(type), nullptr) << type;
    EXPECT_EQ(attributes("vantor-action", "vantor_action"),
              (std::map<QByteArray, uint32_t>{{"scheme", kText}, {"target", kText}, {"code", kBigint}}));
    EXPECT_NE(loaded->documentType("vantor-action")->findType("vantor_action_map"), nullptr);
}

} // namespace
