// The presentation operator on a real server: the container is added on load, slides go with their
// content, slides pointing at nothing go, and slides follow their content's new GUID.
#include "CanvasServerFixture.h"
#include "OperatorsTestSupport.h"

#include "quillon/elements/Note.h"
#include "quillon/elements/Presentation.h"
#include "quillon/elements/PresentationContainer.h"
#include "quillon/elements/PresentationSlide.h"
#include "quillon/operators/PresentationServerDocumentOperator.h"

#include "core/MainThreadExecutor.h"
#include "documents/ServerDataLock.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace OperatorsTest;

namespace {

// Two notes and a presentation of three slides: two show the first note, one shows nothing.
void fillTour(Korrin::ServerDocument& document, Korrin::ServerNode& root)
{
    root.type = "brevia_shared_canvas";
    clearNode(root);
    // Only the GUID is kept, because slides refer to their content by GUID and not by node name.
    const QByteArray first = addNode(document, root, "brevia_note", "note-1")->guid;
    addNode(document, root, "brevia_note", "note-2");
    std::shared_ptr<Korrin::ServerNode> presentations =
        addNode(document, root, "brevia_presentation_container", "presentations");
    // The nesting is root, presentations, tour, slides; the fixture's lookups walk the same two
    // names, so renaming either node here breaks them.
    std::shared_ptr<Korrin::ServerNode> tour = addNode(document, *presentations, "brevia_presentation", "tour");
    const auto slide = [&](const QByteArray& name, const QByteArray& content) {
        addValue<QString>(document, *addNode(document, *tour, "brevia_presentation_slide", name), "content-id",
                          QString::fromLatin1(content));
    };
    slide("slide-a", first);
    slide("slide-b", first);
    // This value matches no node's GUID, so a canvas filled here starts with three slides and
    // settles at two once the operator has run.
    slide("slide-dangling", "no-such-node");
}

void fillEmpty(Korrin::ServerDocument&, Korrin::ServerNode& root)
{
    root.type = "brevia_shared_canvas";
    clearNode(root);
}

// Runs one server and one subscribed client per test. Checks read both sides: the server tree
// directly, and the client's element tree after pumping.
class PresentationsTest : public ::testing::Test
{
protected:
    // The order matters: operators are registered first, the restart then loads the filled canvas
    // with them in place, and the element classes are known to the factory before the subscription
    // delivers nodes. An ASSERT in this helper only leaves the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void start(const CanvasTest::CanvasServer::Fill& fill)
    {
        registerOperatorsOnce();
        server = std::make_unique<CanvasTest::CanvasServer>(fill);
        ASSERT_TRUE(server->started());
        ASSERT_TRUE(server->restart());
        client = std::make_unique<CanvasTest::CanvasClient>(*server);
        registerCanvasElements(*client->factory);
        ASSERT_TRUE(client->subscribe());
    }

    // Looked up by id on each call, so after a restart the result belongs to the document loaded
    // then and not to an earlier one.
    std::shared_ptr<Korrin::ServerDocument> canvas() const
    {
        return server->server().documents()->findDocumentById(server->canvasId());
    }
    // Needs a canvas filled by fillTour; a canvas from fillEmpty has no node named tour.
    std::shared_ptr<Korrin::ServerNode> tour() const
    {
        return canvas()->rootNode()->childNode("presentations")->childNode("tour");
    }
    std::vector<QByteArray> serverSlides() const
    {
        std::vector<QByteArray> names;
        for (const auto& [name, slide] : tour()->children())
            names.push_back(name);
        return names;
    }
    std::vector<QByteArray> clientSlides() const
    {
        auto* container = dynamic_cast<Quillon::PresentationContainer*>(client->root()->attribute("presentations"));
        std::vector<QByteArray> names;
        for (const Quillon::PresentationSlide* slide : container->presentations().at(0)->slides())
            names.push_back(slide->name());
        // waitForSlides compares this list and the server's with one expected vector, so the
        // client's slide order is replaced by name order. Expected names must therefore be written
        // sorted.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Dereferences the lookup directly, so the slide must already be on the client; the tests wait
    // for the expected slides before calling it.
    Quillon::PresentationSlide& clientSlide(const QByteArray& name) const
    {
        auto* container = dynamic_cast<Quillon::PresentationContainer*>(client->root()->attribute("presentations"));
        return *dynamic_cast<Quillon::PresentationSlide*>(container->presentations().at(0)->attribute(name));
    }
    // The document holds its operators through their base type, so the presentation operator is
    // found by casting each one. Tests use it to count its entries.
    std::shared_ptr<Quillon::PresentationServerDocumentOperator> presentationOperator() const
    {
        for (const auto& op : canvas()->operators()) {
            if (auto found = std::dynamic_pointer_cast<Quillon::PresentationServerDocumentOperator>(op))
                return found;
        }
        return nullptr;
    }
    QByteArray guidOf(const QByteArray& name) const { return canvas()->rootNode()->childNode(name)->guid; }
    // Holds only when server and client agree at the same moment, so a removal that has happened
    // on the server but has not yet reached the client keeps the pump going.
    bool waitForSlides(const std::vector<QByteArray>& names)
    {
        return client->pump([&] { return serverSlides() == names && clientSlides() == names; });
    }
    void deleteNote(const QByteArray& name)
    {
        ASSERT_TRUE(client->commit([&] { delete client->root()->attribute(name); }));
    }
    // Writes on the server under the server's own client id, with no client commit between two
    // calls. That lets a test change the reference twice before the queued work is drained.
    static void setContentId(Korrin::ServerNode& slide, const QByteArray& guid)
    {
        Ostrel::AttributeT<QString> value(nullptr, "content-id");
        value.setValue(QString::fromLatin1(guid), Ostrel::Attribute::EXPLICIT);
        slide.childAttribute("content-id")->asSimpleAttribute()->setValueFromAttr(value, Korrin::ServerDataLock::kServerClientId);
    }

    // Members are destroyed in reverse order, so the client goes before the server it is connected
    // to.
    std::unique_ptr<CanvasTest::CanvasServer> server;
    std::unique_ptr<CanvasTest::CanvasClient> client;
};

} // namespace

TEST_F(PresentationsTest, ACanvasWithoutPresentationsGainsTheContainerBeforeAnyClientSeesIt)
{
    ASSERT_NO_FATAL_FAILURE(start(fillEmpty));
    // The container is there as soon as the subscription completes.
    auto* container = dynamic_cast<Quillon::PresentationContainer*>(client->root()->attribute("presentations"));
    ASSERT_NE(container, nullptr);
    const std::shared_ptr<Korrin::ServerNode> stored = canvas()->rootNode()->childNode("presentations");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->type, "brevia_presentation_container");
    // A UUID in its hyphenated text form has 32 hex digits and four hyphens, 36 characters.
    EXPECT_EQ(stored->guid.size(), 36);
    EXPECT_EQ(container->guid(), stored->guid);
    // Recorded: the next load finds the same container in storage.
    const QByteArray guid = stored->guid;
    // The old client is dropped before the restart, and a new one needs its own factory
    // registration before it subscribes.
    client.reset();
    ASSERT_TRUE(server->restart());
    client = std::make_unique<CanvasTest::CanvasClient>(*server);
    registerCanvasElements(*client->factory);
    ASSERT_TRUE(client->subscribe());
    EXPECT_EQ(canvas()->rootNode()->childNode("presentations")->guid, guid);
}

TEST_F(PresentationsTest, SlidesGoWithTheirContentShortlyAfterItsDeletion)
{
    ASSERT_NO_FATAL_FAILURE(start(fillTour));
    // The slide that shows nothing goes after the load.
    ASSERT_TRUE(waitForSlides({"slide-a", "slide-b"}));
    EXPECT_EQ(presentationOperator()->entries().size(), 2u);

    // Both slides of the deleted note go, but not within the deletion.
    const std::shared_ptr<Korrin::ServerNode> note = canvas()->rootNode()->childNode("note-1");
    // The deletion is made by hand on the server: the node is taken out of the tree, then the
    // document is told. The note pointer keeps the node alive for that second call.
    canvas()->rootNode()->removeChildNode("note-1");
    canvas()->nodeDeleted(note);
    EXPECT_EQ(serverSlides(), (std::vector<QByteArray>{"slide-a", "slide-b"}));
    // The entries are gone at once while the slides are still there, so the bookkeeping is cleared
    // within the deletion and only the removal of the slides is put off.
    EXPECT_TRUE(presentationOperator()->entries().empty());
    ASSERT_TRUE(waitForSlides({}));
}

TEST_F(PresentationsTest, ADeletedSlideTakesOnlyItsEntry)
{
    ASSERT_NO_FATAL_FAILURE(start(fillTour));
    ASSERT_TRUE(waitForSlides({"slide-a", "slide-b"}));
    ASSERT_TRUE(client->commit([&] { delete &clientSlide("slide-a"); }));
    ASSERT_TRUE(waitForSlides({"slide-b"}));
    EXPECT_EQ(presentationOperator()->entries().size(), 1u);
    // The link works one way: content takes its slides along, but a deleted slide leaves its note
    // in place.
    EXPECT_NE(canvas()->rootNode()->childNode("note-1"), nullptr);
}

TEST_F(PresentationsTest, ARepointedSlideFollowsItsNewContentOnly)
{
    ASSERT_NO_FATAL_FAILURE(start(fillTour));
    ASSERT_TRUE(waitForSlides({"slide-a", "slide-b"}));
    const QByteArray second = guidOf("note-2");
    ASSERT_TRUE(client->commit([&] { clientSlide("slide-a").contentId.setValue(QString::fromLatin1(second), Ostrel::Attribute::EXPLICIT); }));
    // One entry per slide, never two.
    EXPECT_EQ(presentationOperator()->entries().size(), 2u);
    // slide-a now shows note-2 and slide-b still shows note-1. Deleting note-1 must take slide-b
    // alone; a stale entry for slide-a under note-1 would take both.
    deleteNote("note-1");
    ASSERT_TRUE(waitForSlides({"slide-a"}));
    deleteNote("note-2");
    ASSERT_TRUE(waitForSlides({}));
}

TEST_F(PresentationsTest, ASlidePointedAtNothingGoes)
{
    ASSERT_NO_FATAL_FAILURE(start(fillTour));
    ASSERT_TRUE(waitForSlides({"slide-a", "slide-b"}));
    ASSERT_TRUE(client->commit([&] { clientSlide("slide-a").contentId.setValue(QStringLiteral("not-a-node"), Ostrel::Attribute::EXPLICIT); }));
    ASSERT_TRUE(waitForSlides({"slide-b"}));
    ASSERT_TRUE(client->commit([&] { clientSlide("slide-b").contentId.setValue(QString(), Ostrel::Attribute::EXPLICIT); }));
    ASSERT_TRUE(waitForSlides({}));
}

TEST_F(PresentationsTest, AQueuedRemovalKeepsASlideThatShowsANodeAgain)
{
    ASSERT_NO_FATAL_FAILURE(start(fillTour));
    ASSERT_TRUE(waitForSlides({"slide-a", "slide-b"}));
    const std::shared_ptr<Korrin::ServerNode> slide = tour()->childNode("slide-a");
    // Pointed at nothing and back before the removal runs: the slide stays.
    setContentId(*slide, "not-a-node");
    setContentId(*slide, guidOf("note-2"));
    // Runs whatever removal the first write queued. By then slide-a shows note-2, so the removal
    // has to look at the slide's current content, not at what it was when queued.
    server->server().mainThreadExecutor()->drain();
    EXPECT_EQ(serverSlides(), (std::vector<QByteArray>{"slide-a", "slide-b"}));
    // Shows that slide-a is watched under note-2 now: it goes with that note, while slide-b stays
    // with note-1.
    deleteNote("note-2");
    ASSERT_TRUE(waitForSlides({"slide-b"}));
}

TEST_F(PresentationsTest, SlidesFollowTheirContentToANewGuid)
{
    ASSERT_NO_FATAL_FAILURE(start(fillTour));
    ASSERT_TRUE(waitForSlides({"slide-a", "slide-b"}));
    const std::shared_ptr<Korrin::ServerNode> note = canvas()->rootNode()->childNode("note-1");
    const QByteArray before = note->guid;
    note->recreateGuidRecursive();
    ASSERT_NE(note->guid, before);
    const QString after = QString::fromLatin1(note->guid);
    // The server values are read with no pump in between, so the slides must be rewritten before
    // recreateGuidRecursive returns. The client gets the new value only by pumping.
    for (const QByteArray& name : {QByteArray("slide-a"), QByteArray("slide-b")})
        EXPECT_EQ(valueOf<QString>(*tour()->childNode(name), "content-id"), after) << name.constData();
    EXPECT_TRUE(client->pump([&] { return clientSlide("slide-a").contentId.value() == after && clientSlide("slide-b").contentId.value() == after; }));
    // A slide left on the old GUID would point at nothing and be queued for removal; draining the
    // queue shows that neither slide was.
    server->server().mainThreadExecutor()->drain();
    EXPECT_EQ(serverSlides(), (std::vector<QByteArray>{"slide-a", "slide-b"}));
    EXPECT_EQ(presentationOperator()->entries().size(), 2u);
    // The slides still go with the note.
    deleteNote("note-1");
    ASSERT_TRUE(waitForSlides({}));
}

TEST_F(PresentationsTest, APresentationAddedLaterIsWatchedFromItsArrival)
{
    ASSERT_NO_FATAL_FAILURE(start(fillEmpty));
    auto* container = dynamic_cast<Quillon::PresentationContainer*>(client->root()->attribute("presentations"));
    ASSERT_NE(container, nullptr);
    auto* note = new Quillon::Note();
    note->initName();
    note->setName("note-1");
    Quillon::Presentation* presentation = nullptr;
    // Note, presentation and slide arrive in one commit, so the slide's content is new to the
    // server together with the slide.
    ASSERT_TRUE(client->commit([&] {
        client->root()->addAttribute(note);
        presentation = container->createPresentation(QStringLiteral("Later"));
        presentation->createSlide(*note, 1.0f);
    }));
    ASSERT_TRUE(client->pump([&] { return presentationOperator()->entries().size() == 1u; }));
    // Only the note is deleted here, so the presentation pointer stays usable for the check that
    // its slide list has become empty.
    ASSERT_TRUE(client->commit([&] { delete note; }));
    EXPECT_TRUE(client->pump([&] { return presentation->slides().empty(); }));
    EXPECT_TRUE(presentationOperator()->entries().empty());
}
