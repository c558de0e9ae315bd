#include "core/DocumentState.h"
#include "documents/ServerIndex.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndexHost.h"
#include "documents/ServerIndexTree_p.h"
#include "documents/ServerNode.h"

#include "accounts/ActingUser.h"
#include "accounts/PermissionManager.h"
#include "accounts/UserManager.h"
#include "assets/AssetMigration.h"
#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

namespace Korrin {

using namespace ServerIndexTree;

namespace {

ActingUser actingUserOf(const User& user)
{
    ActingUser acting;
    acting.user = user;
    return acting;
}

bool isCanvas(const ServerDocument& document)
{
    return document.documentType() == "qv-brevia";
}

// The canvases of the registry as they stand now; the walks add, move and delete while they run.
std::vector<std::shared_ptr<ServerDocument>> canvasesOf(ServerIndexHost& server)
{
    std::vector<std::shared_ptr<ServerDocument>> canvases;
    if (const std::shared_ptr<ServerDocuments> documents = server.serverDocuments()) {
        for (const std::shared_ptr<ServerDocument>& document : documents->documents()) {
            if (isCanvas(*document))
                canvases.push_back(document);
        }
    }
    return canvases;
}

const char* utf8(const QString& text, QByteArray& holder)
{
    holder = text.toUtf8();
    return holder.constData();
}

} // namespace

void ServerIndex::deleteDetachedCanvas(const std::shared_ptr<ServerDocument>& canvas)
{
    const std::shared_ptr<ServerIndexHost> host = server();
    const std::shared_ptr<ServerDocuments> documents = host ? host->serverDocuments() : nullptr;
    if (!documents)
        return;
    m_deletingDetachedCanvas = true;
    documents->deleteDocument(canvas);
    m_deletingDetachedCanvas = false;
}

void ServerIndex::migrateGuestDocuments()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerIndexHost> host = server();
    if (!host)
        return;
    const std::shared_ptr<ServerNode> root = rootFolder();
    if (!root) {
        Ferrow::Trace::error("ServerIndex::migrateGuestDocuments # Server index not loaded");
        return;
    }
    if (!host->hasAuthentication()) {
        migrateInternalServer();
        return;
    }
    const AssetMigration* migration = host->assetMigration();
    const User guest = UserManager::defaultGuestUserWithoutGroups();
    const ActingUser guestActing = actingUserOf(guest);
    PermissionManager* permissions = host->permissionManager();

    std::shared_ptr<ServerNode> home = homeFolder(guest.id);
    const bool firstOpening = !home;
    if (firstOpening) {
        Ferrow::Trace::info("Creating a home folder for the guest user and migrating all canvases to it");
        const ServerNode::ChildMap topLevel = root->children();
        home = createHomeFolder(guest);
        if (!home)
            return;
        if (permissions) {
            permissions->setGroupPermissionOverride(kAllUsersGroupId, home, Permission::Edit);
            permissions->setEditorsCanShare(true, home);
        }
        for (const auto& [childName, child] : topLevel) {
            if (child->intAttribute("owner") == guest.id)
                child->changeParentNode(home);
        }
    }
    const std::shared_ptr<ServerNode> trash = trashFolder(guest.id);

    QByteArray name;
    for (const std::shared_ptr<ServerDocument>& canvas : canvasesOf(*host)) {
        const std::shared_ptr<ServerNode> entry = findNodeForCanvas(canvas->id());
        const bool archived = canvas->documentState() == Archived;
        if (canvas->passwords().isProtected()) {
            if (!firstOpening)
                Ferrow::Trace::info("Restoring a detached password-protected canvas %s to \"Lost & Found\"",
                                    utf8(canvas->name(), name));
            migratePasswordProtectedCanvas(canvas, entry);
            if (!archived && entry && migration)
                migratePreview(*migration, entry, canvas->id());
        } else if (entry) {
            if (migration)
                migratePreview(*migration, entry, canvas->id());
        } else if (!firstOpening) {
            Ferrow::Trace::info("Restoring a detached %scanvas %s [%s] to \"Lost & Found\"", archived ? "archived " : "",
                                utf8(canvas->name(), name), canvas->id().constData());
            moveToLostAndFound(canvas, nullptr, m_document, host);
        } else {
            const QByteArray folder = archived && trash ? trash->guid : home->guid;
            Futures::Try<std::shared_ptr<ServerNode>> created = createCanvasDocument(
                canvas, guestActing, folder, CreateFlags(CreateFlag::SkipPermissionCheck) | CreateFlag::AllowDuplicateName);
            if (created.hasValue()) {
                if (migration)
                    migratePreview(*migration, created.value(), canvas->id());
            } else {
                Ferrow::Trace::warning("Failed to migrate canvas %s [%s]: %s", utf8(canvas->name(), name),
                                       canvas->id().constData(), created.exception().what().c_str());
            }
        }
    }
}

void ServerIndex::migrateInternalServer()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerIndexHost> host = server();
    const std::shared_ptr<ServerNode> root = rootFolder();
    if (!host || !root)
        return;
    const AssetMigration* migration = host->assetMigration();
    const User internal = UserManager::internalServerUser();
    const ActingUser acting = actingUserOf(internal);

    const QByteArray trashName = "trash." + QByteArray::number(internal.id);
    const bool trashExisted = root->childNode(trashName) != nullptr;
    if (!trashExisted) {
        Ferrow::Trace::info("Migrating all canvases");
        root->addChildNode(makeFolder(*m_document, trashName, QStringLiteral("Trash"), internal.id), true);
    }

    QByteArray name;
    for (const std::shared_ptr<ServerDocument>& canvas : canvasesOf(*host)) {
        const std::shared_ptr<ServerNode> entry = findNodeForCanvas(canvas->id());
        if (entry) {
            if (migration)
                migratePreview(*migration, entry, canvas->id());
        } else if (canvas->documentState() == Archived) {
            Ferrow::Trace::info("Deleting detached archived canvas %s", canvas->id().constData());
            deleteDetachedCanvas(canvas);
        } else {
            if (trashExisted)
                Ferrow::Trace::info("Restoring a detached canvas %s", utf8(canvas->name(), name));
            Futures::Try<std::shared_ptr<ServerNode>> created = createCanvasDocument(
                canvas, acting, root->guid, CreateFlags(CreateFlag::SkipPermissionCheck) | CreateFlag::AllowDuplicateName);
            if (created.hasValue()) {
                if (migration)
                    migratePreview(*migration, created.value(), canvas->id());
            } else {
                Ferrow::Trace::warning("Failed to migrate canvas %s [%s]: %s", utf8(canvas->name(), name),
                                       canvas->id().constData(), created.exception().what().c_str());
            }
        }
    }
}

void ServerIndex::migratePreview(const AssetMigration& migration, const std::shared_ptr<ServerNode>& entry,
                                 const QByteArray& canvasId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerAttribute> existing = entry->childAttribute("preview");
    if (existing && existing->hasValue())
        return;
    const QString text = QString::fromLatin1(migration.documentPreview(canvasId).toHex());
    if (existing) {
        entry->setAttributeValue<QString>("preview", text);
        return;
    }
    // An asset value travels as its text.
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(text);
    const std::shared_ptr<ServerDocument> document = entry->document();
    entry->addChildAttribute(ServerAttributeSimple::create(document.get(), "preview", bundle.bytes(),
                                                           uint32_t(Brisko::ValueTypeId::Asset)),
                             true);
}

void ServerIndex::migratePasswordProtectedCanvas(const std::shared_ptr<ServerDocument>& canvas,
                                                 const std::shared_ptr<ServerNode>& entry)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerIndexHost> host = server();
    if (!host)
        return;
    if (canvas->documentState() == Archived) {
        if (entry)
            deleteCanvas(*host, entry);
        else
            deleteDetachedCanvas(canvas);
        return;
    }
    moveToLostAndFound(canvas, entry, m_document, host);
}

} // namespace Korrin
