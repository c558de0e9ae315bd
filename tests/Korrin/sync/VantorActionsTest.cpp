/*
 * Checks what a transaction that adds vantor_action nodes must satisfy before the server accepts
 * it. The fixture subscribes two clients to a document that already holds one action, and each
 * case commits a wire built from transaction() plus one or two action() calls. The refused cases
 * run in sequence on that one document, so each also relies on the earlier ones having left
 * nothing behind. The accepted transaction comes last because it changes the child count.
 */
#include "NodeActionFixture.h"

#include "support/ValueBytes.h"

#include "documents/ServerDocuments.h"
#include "protocol/MessageTransactionResponse.h"

#include <functional>
#include <optional>

using namespace Korrin;

namespace {

using Response = MessageTransactionResponse;

// A vantor-action document whose root holds the action "taken" with code 7; the canvas "cv-t" is a
// document of the server's registry.
class VantorActions : public NodeActionFixture
{
protected:
    void SetUp() override
    {
        addType("vantor_action", {"scheme", "target"});
        target = makeDocument("cv-t");
        // The target must be in the registry, as actions refer to it by the id "cv-t" and not by
        // pointer.
        ASSERT_TRUE(server->documents()->addDocument(target, false));
        document = makeDocument("va", "vantor-action");
        auto taken = node(*document, "taken", "vantor_action");
        taken->setIntAttribute("code", 7);
        document->rootNode()->addChildNode(taken, false);
        subscribeBoth(document);
    }

    static QByteArray number(int32_t value) { return TestSupport::int32Bytes(value); }

    // A new action under the read id with the given fields; a null text leaves that field out.
    static void action(NodeSyncWire& wire, uint32_t readId, const char* scheme, const char* targetId,
                       std::optional<int32_t> code)
    {
        // Name, guid and attribute ids all derive from readId, so two actions in one wire do not
        // collide: read id 2 uses attribute ids 20 to 22, read id 3 uses 30 to 32.
        const QByteArray name = "action-" + QByteArray::number(readId);
        wire.node("guid-" + name, readId, 1, "vantor_action", name);
        if (scheme)
            wire.attribute(readId * 10, readId, "scheme", NodeSyncWire::text(QString::fromUtf8(scheme)));
        if (targetId)
            wire.attribute(readId * 10 + 1, readId, "target", NodeSyncWire::text(QString::fromUtf8(targetId)));
        if (code)
            wire.attribute(readId * 10 + 2, readId, "code", number(*code), Brisko::ValueTypeId::Int32);
    }

    NodeSyncWire transaction(uint64_t id) const
    {
        NodeSyncWire wire;
        // The root takes read id 1, the number action() passes for each new node, so new actions
        // start at read id 2.
        wire.select(1).begin(id).introduce(MESSAGE_NODE_INTRODUCE_ROOT, "guid-root", 1, 0, "canvas", "root");
        return wire;
    }

    std::shared_ptr<ServerDocument> target;
    std::shared_ptr<ServerDocument> document;
};

TEST_F(VantorActions, NewActionsNeedTheirFieldsAKnownSchemeAnExistingTargetAndAFreeCode)
{
    struct Case
    {
        const char* name;
        std::function<void(NodeSyncWire&)> actions;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"no code", [](NodeSyncWire& w) { action(w, 2, "open_canvas", "cv-t", std::nullopt); },
         Response::MissingField, "vantor_action is missing a required field"},
        {"scheme in other case", [](NodeSyncWire& w) { action(w, 2, "Open_canvas", "cv-t", 1); },
         Response::InvalidArgument, "Invalid scheme for vantor_action"},
        {"unknown target", [](NodeSyncWire& w) { action(w, 2, "open_canvas", "cv-none", 1); }, Response::NotFound,
         "Target document for vantor_action not found"},
        {"code of a stored action", [](NodeSyncWire& w) { action(w, 2, "open_canvas", "cv-t", 7); },
         Response::Duplicate, "vantor_action code already in use"},
        {"one code for two new actions",
         [](NodeSyncWire& w) {
             action(w, 2, "open_canvas", "cv-t", 8);
             action(w, 3, "open_personal_folder", "cv-t", 8);
         },
         Response::Duplicate, "vantor_action code already in use"},
    };
    // Ids grow before each commit: the five cases use 11 to 15 and the accepted transaction 16.
    uint64_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeSyncWire wire = transaction(++id);
        c.actions(wire);
        const auto response = commit(id, wire);
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(response.text, QString::fromUtf8(c.text));
        // The one child is "taken". In the last case the first new action has a free code, yet it
        // is not kept either.
        EXPECT_EQ(document->rootNode()->children().size(), 1u);
    }
    NodeSyncWire good = transaction(++id);
    // Code 8 was part of the refused transaction before this one, so its acceptance here shows
    // that a refusal reserves no code.
    action(good, 2, "open_canvas", "cv-t", 8);
    action(good, 3, "open_personal_folder", "cv-t", 9);
    const auto response = commit(id, good);
    ASSERT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
    EXPECT_EQ(document->rootNode()->children().size(), 3u);
    ASSERT_TRUE(other->waitForMessage(2, MESSAGE_TRANSACTION_END));
}

} // namespace
