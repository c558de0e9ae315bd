/*
 * Sends multipart uploads to the uploads folder, the background and the video routes, and compares
 * the answers with what the server's document then holds. SetUp adds the uploads folder and waits
 * until the upload route finds it. A test of folder uploads takes the item names with
 * folderItems() first and passes them to uploadedSince(), which waits for the new item. Staged
 * files live below the fixture's temporary directory, so stagingDirectories() has to come back to
 * zero after accepted and refused uploads alike.
 */
#include "WidgetTreeFixture.h"

#include "support/QtPrintTo.h"
#include "support/TemporaryDirectoryOverride.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <set>

namespace CanvasModelTest {

namespace {

// Content taken for neither an image nor a PDF: the folder makes a plain brevia_asset of it.
const QByteArray kUnknown = QByteArray::fromHex("00ff13a7c3e91b5d77002a9e41f0") + QByteArray(40, '\x01');

// Uploads through the front end's multipart routes, staged in a temporary directory of the test's own.
class WidgetUploadTest : public WidgetUploadTreeTest {
protected:
    void SetUp() override
    {
        WidgetUploadTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        // The canvas's uploads folder, as a canvas made by a client application has it.
        auto folder = std::make_shared<Korrin::ServerNode>(canvas.get());
        folder->guid = Korrin::generateUuid();
        // The folder goes by a fixed name, not by its GUID, because the helpers below look it up
        // by this name.
        folder->name = "upload-folder";
        folder->type = "brevia_folder";
        canvas->runOnBehalfOf(nullptr, [&] { canvas->rootNode()->addChildNode(folder, true); });
        // The probe is meant to fail. A refused upload adds no item, so it can be repeated while
        // waiting, and the first real upload still gets an unnumbered name.
        const auto uploadType = QJsonObject{{"upload_type", "nothing"}};
        // Known to the caller's copy once an upload gets past the folder look-up.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            return QJsonDocument::fromJson(upload("/uploads-folder", kUnknown, uploadType).body).object()["msg"] ==
                   "Invalid upload_type nothing";
        }));
    }
    int stagingDirectories() const
    {
        // Only directories with this prefix count, so a plain file that a test puts in the same
        // place does not disturb the result.
        return int(QDir(m_tmp.path()).entryList({"qv-restapi-frontend-*"}, QDir::Dirs | QDir::NoDotAndDotDot).size());
    }
    std::set<QByteArray> folderItems()
    {
        std::set<QByteArray> names;
        if (const auto folder = canvas->rootNode()->childNode("upload-folder")) {
            for (const auto& entry : folder->children())
                names.insert(entry.first);
        }
        return names;
    }
    // The content node of the one folder item that is not in before, once the server has it.
    std::shared_ptr<Korrin::ServerNode> uploadedSince(const std::set<QByteArray>& before)
    {
        std::shared_ptr<Korrin::ServerNode> found;
        // The result of the wait is not looked at: on a timeout found is still null, and the
        // callers assert on it. An item whose content node has not arrived also leaves it null, so
        // the polling goes on. With several new items the last one would win, so callers upload
        // one file at a time.
        TestSupport::waitFor([&] {
            const auto folder = canvas->rootNode()->childNode("upload-folder");
            for (const auto& [name, item] : folder->children()) {
                if (!before.count(name))
                    found = item->childNode("content");
            }
            return found != nullptr;
        });
        return found;
    }
};


} // namespace

TEST_F(WidgetUploadTest, AStagedFileBecomesTheWidgetOfItsTypeAndItsDirectoryGoes)
{
    // The order of the cases matters, because they share one folder and a repeated name is
    // numbered: the three plain assets become "Asset", "Asset (1)" and "Asset (2)", while the
    // notes count for themselves. A title replaces the default name. An empty QByteArray still
    // sends a data part, whereas nullopt sends none.
    const struct {
        const char* name;
        std::optional<QByteArray> data;
        QJsonObject json;
        QByteArray type;
        QString folderItem;
    } cases[] = {
        {"image", kJpeg, {{"title", "Photo"}}, "brevia_image_asset", "Photo"},
        {"pdf", kPdf, {{"upload_type", "Asset"}}, "brevia_pdf_asset", "PDF"},
        {"unknown", kUnknown, {}, "brevia_asset", "Asset"},
        {"unknown again", kUnknown, {}, "brevia_asset", "Asset (1)"},
        {"empty", QByteArray(), {}, "brevia_asset", "Asset (2)"},
        {"note", std::nullopt, {{"upload_type", "Note"}, {"text", "Noted"}}, "brevia_note", "Note"},
        {"note again", std::nullopt, {{"upload_type", "note"}}, "brevia_note", "Note (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, since the items of the earlier cases stay in the folder.
        const auto before = folderItems();
        const auto answer = upload("/uploads-folder", c.data, c.json);
        ASSERT_EQ(answer.status, 200) << answer.body.constData();
        const QJsonObject widget = QJsonDocument::fromJson(answer.body).object();
        // The id is "content" for each upload, so it can't tell the items apart. The new node is
        // found by comparing the folder's names instead.
        EXPECT_EQ(widget["id"], "content");
        const auto content = uploadedSince(before);
        ASSERT_TRUE(content) << answer.body.constData();
        EXPECT_EQ(content->type, c.type);
        EXPECT_EQ(widget["location"], QJsonObject({{"x", 0}, {"y", 0}}));
        EXPECT_EQ(widget["pinned"], false);
        if (c.type == "brevia_note") {
            // No case sends a size, so this is the one a note gets by default.
            EXPECT_EQ(widget["size"], QJsonObject({{"height", 300}, {"width", 300}}));
            // The second note sends no text; the missing key converts to an empty string, which is
            // then what the answer must hold.
            EXPECT_EQ(widget["text"], c.json["text"].toString());
        }
        // The display name sits on the folder item, the parent of the content node.
        EXPECT_EQ(content->parent()->stringAttribute("folder-item-name"), c.folderItem);
        // The directory may go only after the answer has been sent, hence the wait.
        EXPECT_TRUE(TestSupport::waitFor([&] { return stagingDirectories() == 0; }));
        if (c.data && !c.data->isEmpty()) {
            // The store took the file and the server knows the asset.
            EXPECT_TRUE(TestSupport::waitFor([&] { return content->childAttribute("source") != nullptr; }));
        }
    }
}

TEST_F(WidgetUploadTest, ABackgroundImageChecksItsFitFirst)
{
    // Added only if the start canvas has no background yet, so that there are never two nodes of
    // this name.
    if (!canvas->rootNode()->childNode("background")) {
        auto node = std::make_shared<Korrin::ServerNode>(canvas.get());
        node->guid = Korrin::generateUuid();
        node->name = "background";
        node->type = "brevia_canvas_background";
        canvas->runOnBehalfOf(nullptr, [&] { canvas->rootNode()->addChildNode(node, true); });
    }
    ASSERT_TRUE(TestSupport::waitFor([&] { return get(base + "/background").status == 200; }));
    const auto wrong = upload("/background", kJpeg, {{"fit", "Fill"}});
    EXPECT_EQ(wrong.status, 400) << wrong.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(wrong.body).object()["msg"], "Unsupported image fit type: Fill");
    EXPECT_TRUE(TestSupport::waitFor([&] { return stagingDirectories() == 0; }));
    // The refused upload must not have touched the background. The accepted one below shows that
    // the same bytes do turn its type into "image".
    const QJsonObject before = QJsonDocument::fromJson(get(base + "/background").body).object();
    EXPECT_NE(before["type"], "image") << QJsonDocument(before).toJson().constData();

    const auto answer = upload("/background", kJpeg, {{"fit", "tile"}});
    ASSERT_EQ(answer.status, 200) << answer.body.constData();
    const QJsonObject background = QJsonDocument::fromJson(answer.body).object();
    EXPECT_EQ(background["type"], "image") << answer.body.constData();
    EXPECT_EQ(background["image"].toObject()["fit"], "tile") << answer.body.constData();
    EXPECT_TRUE(TestSupport::waitFor([&] { return stagingDirectories() == 0; }));
}

TEST_F(WidgetUploadTest, RefusedUploadsLeaveNothingAndNamedFilesAreNeverRead)
{
    const auto before = canvas->rootNode()->childNode("upload-folder");
    ASSERT_TRUE(before);
    // The count is kept as a number because before points to the live folder node, whose children
    // are counted again after the refusal.
    const size_t entries = before->children().size();
    const auto refused = upload("/uploads-folder", kJpeg, {{"upload_type", "image"}});
    EXPECT_EQ(refused.status, 400) << refused.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(refused.body).object()["msg"], "Invalid upload_type image");
    EXPECT_TRUE(TestSupport::waitFor([&] { return stagingDirectories() == 0; }));
    EXPECT_EQ(before->children().size(), entries);

    // A "source" of the request's own names a file elsewhere: the staged bytes are what is imported.
    QFile other(m_tmp.filePath("secret.pdf"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(kPdf);
    // Closing writes the buffered bytes out, so the file is complete on disk before the request
    // names it.
    other.close();
    const auto items = folderItems();
    const auto answer = upload("/uploads-folder", kJpeg, {{"source", other.fileName()}});
    ASSERT_EQ(answer.status, 200) << answer.body.constData();
    const auto content = uploadedSince(items);
    ASSERT_TRUE(content);
    // The type tells which bytes were imported: the staged JPEG gives an image asset, the named
    // PDF would have given brevia_pdf_asset.
    EXPECT_EQ(content->type, "brevia_image_asset");
    // The named file is also still in its place, so it was not moved into the store.
    EXPECT_TRUE(QFile::exists(other.fileName()));
    EXPECT_TRUE(TestSupport::waitFor([&] { return stagingDirectories() == 0; }));
}

TEST_F(WidgetUploadTest, AVideoCreatedPlayingCountsItsPositionFromItsCreation)
{
    const struct {
        QString state;
        bool moves; // whether the position may run on while it is read back
    } cases[] = {{"PLAYING", true}, {"PAUSED", false}, {"STOPPED", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.toStdString());
        const auto answer = upload("/videos", kUnknown, {{"playback_state", c.state}, {"seek_position", 5}});
        ASSERT_EQ(answer.status, 200) << answer.body.constData();
        const QJsonObject created = QJsonDocument::fromJson(answer.body).object();
        EXPECT_EQ(created["playback_state"], c.state);
        const std::string route = "/videos/" + created["id"].toString().toStdString();
        const QJsonObject read = QJsonDocument::fromJson(get(base + route).body).object();
        // The position is checked in the creation answer and in a later read, as a playing video
        // may have moved on between the two.
        for (const QJsonObject& widget : {created, read}) {
            const double position = widget["playback_position"].toDouble();
            EXPECT_GE(position, 5.0) << QJsonDocument(widget).toJson().constData();
            // Together with the lower bound this pins a paused or stopped video to exactly 5,
            // while a playing one may be anywhere from 5 to 15. A missing position would read as 0
            // and fail the lower bound.
            EXPECT_LE(position, c.moves ? 5.0 + 10.0 : 5.0) << QJsonDocument(widget).toJson().constData();
        }
    }
}

} // namespace CanvasModelTest
