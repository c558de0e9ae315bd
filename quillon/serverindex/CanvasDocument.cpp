/*
 * Keeps an index entry in step with its canvas through listeners. A new canvas id registers the
 * entry, looks up its item in the connection's document list and subscribes to the list's added
 * and removed events. Both the lookup and the events end in setDocumentInfo(), which swaps the
 * followed item, copies its attributes row by row and announces the entry. The on...() overrides
 * turn announcements into index updates and typed events. The listeners capture the entry's raw
 * address, so they have to be detached before the entry goes.
 */
#include "quillon/serverindex/CanvasDocument.h"

#include "quillon/serverindex/CanvasDocumentDb.h"
#include "quillon/serverindex/ServerIndex.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include "client/ClientRootInfoNode.h"
#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/Documents.h"
#include "core/DocumentState.h"

#include "ferrow/BinaryData.h"
#include "ferrow/ThreadAffinity.h"

#include <algorithm>
#include <array>

namespace Quillon {

namespace {

constexpr const char* kDocumentAdded = "document-added";
constexpr const char* kDocumentRemoved = "document-removed";

// The document-list attributes that an entry copies, in the order of copyFromDocumentInfo's rows.
constexpr std::array<const char*, 7> kInfoAttributes = {"document-name", "has-main-password", "has-access-password",
                                                        "document-state", "size", "created", "modified"};

} // namespace

CanvasDocument::CanvasDocument()
{
    const auto change = [this](Ostrel::Attribute*, int) { changed(); };
    canvasIdValue.addListener([this](Ostrel::Attribute*, int) { canvasIdChanged(); }, ROLE_CHANGE);
    preview.addListener([this](Ostrel::Attribute*, int) { previewChanged(); }, ROLE_CHANGE);
    for (Ostrel::Attribute* attribute : std::initializer_list<Ostrel::Attribute*>{
             &canvasName, &demoCanvas, &hasMainPassword, &size, &created, &modified, &preview, &linkPermission})
        attribute->addListener(change, ROLE_CHANGE);
    // linkPermission has two listeners: the general one from the loop above, and this one, which
    // refreshes localAccess and tells the registry.
    linkPermission.addListener([this](Ostrel::Attribute*, int) { linkPermissionChanged(); }, ROLE_CHANGE);
}

// The order matters: unregister() needs m_registry and m_connectionId, and
// dropDocumentInfoListeners() needs m_documentInfo, so the pointers are released last. erased()
// runs while the object is still a CanvasDocument, so virtual calls made from it still reach this
// class's overrides.
CanvasDocument::~CanvasDocument()
{
    unregister();
    erased();
    dropDocumentInfoListeners();
    m_documentInfo.reset();
    m_registry.reset();
}

QByteArray CanvasDocument::canvasId() const
{
    return canvasIdValue.value().toUtf8();
}

QByteArray CanvasDocument::folderId() const
{
    return host() ? host()->name() : QByteArray();
}

Korrin::Permission CanvasDocument::parsedLinkPermissions() const
{
    // Only the letter case is normalised: "Edit" gives Edit, while "edit " with a trailing space
    // matches nothing and gives None.
    const QString text = linkPermission.value().toLower();
    if (text == QLatin1String("view"))
        return Korrin::Permission::View;
    if (text == QLatin1String("edit"))
        return Korrin::Permission::Edit;
    return Korrin::Permission::None;
}

Korrin::Permission CanvasDocument::resolveAccess(const User* user) const
{
    // The maximum relies on the enumerators rising from weaker to stronger: link "edit" over a
    // node rule of View yields Edit. The link can raise a user's access but never lower it.
    return std::max(parsedLinkPermissions(), ServerIndexNode::resolveAccess(user));
}

void CanvasDocument::initialize(Korrin::DocumentConnection& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    preview.initialize(connection);
}

void CanvasDocument::onChanged(ServerIndex& index)
{
    index.canvasChanged.raise(this);
}

void CanvasDocument::onAdded(ServerIndex& index)
{
    // Indexed before the event, so that a canvasAdded listener can already find the entry by its
    // id.
    index.addToIndex(this);
    index.canvasAdded.raise(this);
}

void CanvasDocument::onReparented(ServerIndex& index, const QByteArray& oldParentId)
{
    // A move made before the entry is announced raises nothing.
    if (isAdded())
        index.canvasReparented.raise(this, oldParentId);
}

void CanvasDocument::onErased(ServerIndex& index, ServerIndexFolder* parent)
{
    // The reverse of onAdded(): listeners run while the entry can still be found by id, and the
    // index lets go of it afterwards.
    index.canvasErased.raise(this, parent);
    index.removeFromIndex(this);
}

void CanvasDocument::canvasIdChanged()
{
    if (canvasIdValue.value().isEmpty())
        return;
    const std::shared_ptr<Korrin::DocumentConnection> document = Korrin::ClientRootInfoNode::findDocumentConnection(*this);
    const std::shared_ptr<Korrin::ClientToServerConnection> connection = document ? document->connection() : nullptr;
    if (!connection)
        return;
    // A registration made under an earlier canvas id goes first, so that none outlives its entry.
    unregister();
    // Holding the shared pointer keeps the registry alive as long as the entry is registered. The
    // connection id is stored because unregister() needs the key used here, without asking the
    // connection again.
    m_registry = CanvasDocumentDb::instance();
    m_connectionId = connection->connectionId();
    m_registry->add(m_connectionId, this);
    const std::shared_ptr<Korrin::Documents> documents = connection->documents();
    if (!documents)
        return;
    // Covers a canvas that is already in the list; the two listeners below handle one that appears
    // or disappears later.
    setDocumentInfo(documents->findDocumentInfoById(canvasId()));
    m_documents = documents;
    m_documentAddedListener = documents->eventAddListener(
        kDocumentAdded, this, Ostrel::Node::SYNCHRONOUS, [this](const Ferrow::BinaryData& data) { documentListed(data, true); });
    m_documentRemovedListener = documents->eventAddListener(
        kDocumentRemoved, this, Ostrel::Node::SYNCHRONOUS, [this](const Ferrow::BinaryData& data) { documentListed(data, false); });
}

void CanvasDocument::unregister()
{
    if (m_registry)
        m_registry->remove(m_connectionId, this);
    if (const std::shared_ptr<Korrin::Documents> documents = m_documents.lock()) {
        documents->eventRemoveListener(m_documentAddedListener);
        documents->eventRemoveListener(m_documentRemovedListener);
    }
    // With the weak pointer cleared, a second call does not try to remove the same listeners
    // again.
    m_documents.reset();
}

void CanvasDocument::documentListed(const Ferrow::BinaryData& payload, bool added)
{
    Ferrow::BinaryData data = payload;
    bool ok = false;
    const QByteArray id = data.readString(&ok);
    // The list's events concern all its documents, so each entry filters by its own id; an
    // unreadable payload is ignored.
    if (!ok || id != canvasId())
        return;
    if (!added) {
        setDocumentInfo(nullptr);
        return;
    }
    if (const std::shared_ptr<Korrin::Documents> documents = m_documents.lock())
        setDocumentInfo(documents->findDocumentInfoById(id));
}

void CanvasDocument::previewChanged()
{
    const std::shared_ptr<Korrin::DocumentConnection> document = documentConnection();
    // Takes the server's clock rather than the local one. Without a connection the previous time
    // stays.
    if (const std::shared_ptr<Korrin::ClientToServerConnection> connection = document ? document->connection() : nullptr)
        m_previewChangedAt = connection->currentServerTime();
}

void CanvasDocument::linkPermissionChanged()
{
    // localAccess receives the combined access of the entry's user, whereas the registry event
    // carries the link permission alone.
    localAccess.setValue(resolveAccess(user()), EXPLICIT);
    if (m_registry)
        m_registry->linkPermissionChanged.raise(this, parsedLinkPermissions());
}

void CanvasDocument::setDocumentInfo(const std::shared_ptr<Korrin::DocumentInfo>& info)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Setting the same item again must not add a second set of listeners or announce the entry
    // anew.
    if (info == m_documentInfo)
        return;
    // Has to run before the assignment, because it finds the attributes to detach from through
    // m_documentInfo.
    dropDocumentInfoListeners();
    m_documentInfo = info;
    if (!info) {
        // Losing the list item takes the entry out of the index and drops the copied values, so
        // that no stale name or size remains on the explicit layer.
        erased();
        for (Ostrel::Attribute* attribute : std::initializer_list<Ostrel::Attribute*>{
                 &canvasName, &demoCanvas, &hasMainPassword, &hasAccessPassword, &size, &created, &modified})
            attribute->clearValue(EXPLICIT);
        return;
    }
    for (size_t row = 0; row < kInfoAttributes.size(); ++row) {
        // Each listener remembers its row: a change of "size" calls copyFromDocumentInfo(4), which
        // sets size alone. The direct call after it fetches the value the item already has.
        if (Ostrel::Attribute* source = info->attribute(kInfoAttributes[row]))
            source->addListener(this, [this, row](Ostrel::Attribute*, int) { copyFromDocumentInfo(row); }, ROLE_CHANGE);
        copyFromDocumentInfo(row);
    }
    // Comes after the whole copy, so that a new entry is announced with its name, flags, size and
    // times in place.
    changedOrAdded();
}

// The case numbers are positions in kInfoAttributes, so reordering or extending that table means
// changing this switch too; default takes the last row, "modified".
void CanvasDocument::copyFromDocumentInfo(size_t row)
{
    if (!m_documentInfo)
        return;
    const Korrin::DocumentInfo& info = *m_documentInfo;
    switch (row) {
    case 0:
        canvasName.setValue(info.documentName(), EXPLICIT);
        break;
    case 1:
        hasMainPassword.setValue(info.hasMainPassword(), EXPLICIT);
        break;
    case 2:
        hasAccessPassword.setValue(info.hasAccessPassword(), EXPLICIT);
        break;
    case 3:
        // Archived and invalidated canvases keep the demo flag they had.
        if (info.documentState() == Korrin::ActiveAutosave)
            demoCanvas.setValue(false, EXPLICIT);
        else if (info.documentState() == Korrin::DisabledAutosave)
            demoCanvas.setValue(true, EXPLICIT);
        break;
    case 4:
        size.setValue(info.size(), EXPLICIT);
        break;
    case 5:
        created.setValue(info.createdTimestamp(), EXPLICIT);
        break;
    default:
        modified.setValue(info.modifiedTimestamp(), EXPLICIT);
        break;
    }
}

void CanvasDocument::dropDocumentInfoListeners()
{
    if (!m_documentInfo)
        return;
    for (const char* name : kInfoAttributes) {
        if (Ostrel::Attribute* source = m_documentInfo->attribute(name))
            source->removeListeners(this);
    }
}

} // namespace Quillon
