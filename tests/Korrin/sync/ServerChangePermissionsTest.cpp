/*
 * Asks ServerChangePermissions directly which changes a client link may make, using a subject
 * filled in by hand instead of a running connection. The fixture builds a small document of a
 * chosen type, and permissionsFor copies that type into the subject, so makeDocument has to run
 * first. One test walks a table of document types and modes; the other provokes three refusals and
 * tells them apart by the trace line each leaves.
 */
#include "sync/ServerChangePermissions.h"

#include "support/TraceCapture.h"

#include "accounts/ActingUser.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include "brisko/TypeRegistry.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Korrin;

namespace {

// One document of the given type with a root, a stored child and a transient node; the permission subject of a
// client link to it, without a permission manager.
class ChangePermissionsGate : public ::testing::Test
{
protected:
    // Replaces the document and all item pointers, so the table test can call it once per row. The
    // document comes first because nodes and attributes are constructed with its plain pointer.
    void makeDocument(const QByteArray& type)
    {
        document = ServerDocument::create(registry, nullptr);
        document->setId("doc-1");
        document->setDocumentType(type);
        root = node("root", "server_index");
        document->setRootNode(root);
        child = node("child", "server_index_folder");
        root->addChildNode(child, false);
        // Has to precede the use of transientRootNode() below, which is dereferenced without a
        // check.
        document->createTransientRoot();
        transient = node("mine", "note");
        transient->setIsTransientNode(true);
        document->transientRootNode()->addChildNode(transient, false);
        attribute = ServerAttributeSimple::createT<QString>(document.get(), "folder-name", QStringLiteral("F"));
        child->addChildAttribute(attribute, false);
    }

    // The node belongs to no tree until the caller adds it. Its guid follows from the name,
    // "child" giving "guid-child", so two nodes of one name would share a guid.
    std::shared_ptr<ServerNode> node(const char* name, const char* type)
    {
        auto n = std::make_shared<ServerNode>(document.get());
        n->name = name;
        n->type = type;
        n->guid = QByteArray("guid-") + name;
        return n;
    }

    // The user is passed by address; it is a fixture member and so outlives the returned object.
    ServerChangePermissions permissionsFor(bool viewOnly, bool storageLess, bool serverPresent = true)
    {
        ServerChangePermissions::Subject subject;
        subject.documentType = document->documentType();
        subject.viewOnly = viewOnly;
        subject.storageLess = storageLess;
        subject.serverPresent = serverPresent;
        subject.user = &user;
        return ServerChangePermissions(subject);
    }

    Brisko::TypeRegistry registry;
    ActingUser user;
    std::shared_ptr<ServerDocument> document;
    std::shared_ptr<ServerNode> root;
    std::shared_ptr<ServerNode> child;
    std::shared_ptr<ServerNode> transient;
    std::shared_ptr<ServerAttributeSimple> attribute;
};

// The first three fields are the input of a row, the last two the answers expected.
struct GateCase
{
    const char* documentType;
    bool viewOnly;
    bool storageLess;
    bool stored;    // the stored child node and its attribute
    bool transient; // the client's transient node
};

TEST_F(ChangePermissionsGate, ViewOnlyDocumentTypeAndMissingManagerDecideBeforeAnyPermission)
{
    // The last row sets both modes and shows that view-only wins: storage-less alone gives true,
    // true for the same type two rows up, both together false, false.
    const GateCase cases[] = {
        // A canvas is open to every client that is not view-only; a view-only one keeps its transient nodes.
        {"qv-brevia", false, false, true, true},
        {"qv-brevia", true, false, false, true},
        // Other types that are not judged change by change: view-only changes nothing.
        {"personal-folder", false, false, true, true},
        {"personal-folder", true, false, false, false},
        // The judged types without a permission manager: refused, except in the storage-less mode.
        {"server-index", false, false, false, false},
        {"vantor-action", false, false, false, false},
        {"client-state", false, false, false, false},
        {"server-index", false, true, true, true},
        {"client-state", false, true, true, true},
        {"server-index", true, true, false, false},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(std::string(c.documentType) + (c.viewOnly ? " view-only" : "") + (c.storageLess ? " storage-less" : ""));
        makeDocument(c.documentType);
        const ServerChangePermissions permissions = permissionsFor(c.viewOnly, c.storageLess);
        EXPECT_EQ(permissions.isAllowed(MESSAGE_NODE_HOST_CHANGE, *child, root), c.stored);
        // No host is passed here, yet the answer must match the child's, because the attribute was
        // added to that node.
        EXPECT_EQ(permissions.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_CHANGE, attribute, nullptr), c.stored);
        EXPECT_EQ(permissions.isAllowed(MESSAGE_NODE_INTRODUCE, *transient, document->transientRootNode()),
                  c.transient);
    }
}

// The first two calls use the storage-less mode, which otherwise lets this type through, so only
// the missing server or host can explain their refusal.
TEST_F(ChangePermissionsGate, MissingServerOrHostRefusesWithItsReason)
{
    makeDocument("server-index");
    // Counts add up over the three calls, so each line is checked right after the call that should
    // cause it.
    TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
    EXPECT_FALSE(permissionsFor(false, true, false).isAllowed(MESSAGE_NODE_DELETE_BY_GUID, *child, nullptr));
    EXPECT_EQ(trace.count("ServerDocumentConnection::isAllowed # null server"), 1) << trace.text().toStdString();

    // Added to no node, and passed with a null host, so there is no host to be found either way.
    const auto loose = ServerAttributeSimple::createT<QString>(document.get(), "folder-name", QStringLiteral("G"));
    EXPECT_FALSE(permissionsFor(false, true).isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, loose, nullptr));
    EXPECT_EQ(trace.count("ServerDocumentConnection::isAllowed # Attribute host missing"), 1) << trace.text().toStdString();

    EXPECT_FALSE(permissionsFor(false, false).isAllowed(MESSAGE_NODE_INTRODUCE, *child, root));
    EXPECT_EQ(trace.count("ServerDocumentConnection::isAllowed # No permission manager"), 1) << trace.text().toStdString();
}

} // namespace
