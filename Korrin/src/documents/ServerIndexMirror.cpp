#include "documents/ServerIndex.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndexHost.h"
#include "documents/ServerNode.h"
#include "documents/TreeEventsListener.h"

#include "accounts/AttributeResourcePermissions.h"
#include "accounts/PermissionManager.h"
#include "accounts/RandomColor.h"
#include "accounts/UserManager.h"
#include "core/Uuid.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <cstring>

namespace Korrin {

namespace {

constexpr const char* kUserContainer = "user_container";
constexpr const char* kGroupContainer = "group_container";
// The integer array type: integer (9) with the array bit.
constexpr uint32_t kIntegerArrayTypeId = 9 | (1u << 24);

std::shared_ptr<ServerNode> makeMirrorNode(ServerDocument* document, const QByteArray& name, const QByteArray& type)
{
    auto node = std::make_shared<ServerNode>(document);
    node->guid = generateUuid();
    node->name = name;
    node->type = type;
    return node;
}

} // namespace

std::shared_ptr<ServerNode> ServerIndex::mirrorContainer(const QByteArray& name) const
{
    const std::shared_ptr<ServerNode>& transientRoot = m_document->transientRootNode();
    return transientRoot ? transientRoot->childNode(name) : nullptr;
}

void ServerIndex::syncUser(const std::shared_ptr<ServerNode>& node, const User& user)
{
    FERROW_ASSERT_MAIN_THREAD();
    node->setAttributeValue<QString>("full-name", user.fullName);
    node->setAttributeValue<bool>("is-admin", user.admin);
    node->setAttributeValue<bool>("is-blocked", user.blocked);
    node->setAttributeValue<QString>("email", user.email);
    node->setAttributeValue<Ferrow::Color>("avatar-color", randomAvatarColor(user.email));
    QByteArray ids;
    for (const Group& group : user.groups) {
        const int32_t id = group.id;
        ids.append(reinterpret_cast<const char*>(&id), sizeof id);
    }
    const uint32_t count = uint32_t(user.groups.size());
    const std::shared_ptr<ServerAttribute> existing = node->childAttribute("groups");
    if (!existing) {
        node->addChildAttribute(std::make_shared<ServerAttributeVectorContainer>(node->document().get(), "groups", ids,
                                                                                 count, kIntegerArrayTypeId),
                                true);
    } else if (auto* vector = dynamic_cast<ServerAttributeVectorContainer*>(existing.get())) {
        vector->setValues(ids, count, 0);
    }
}

void ServerIndex::syncGroup(const std::shared_ptr<ServerNode>& node, const Group& group)
{
    FERROW_ASSERT_MAIN_THREAD();
    node->setAttributeValue<QString>("group-name", group.name);
    node->setAttributeValue<QString>("description", group.description);
}

void ServerIndex::syncNodePermissions(const std::shared_ptr<ServerNode>& node, PermissionManager& permissions)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (node->isTransient())
        return;
    const AccessControlList overrides = permissions.permissionOverrides(node->guid);
    ResourcePermissions value;
    value.userPermissions = overrides.userPermissions;
    value.groupPermissions = overrides.groupPermissions;
    value.editorsCanShare = permissions.editorsCanShare(*node);
    AttributeResourcePermissions attribute(nullptr, QByteArray());
    attribute.setValue(value);
    const QByteArray bytes = attribute.serializedValue();
    if (const std::shared_ptr<ServerAttribute> existing = node->childAttribute("permission-overrides")) {
        if (ServerAttributeSimple* simple = existing->asSimpleAttribute())
            simple->setSerializedValue(bytes, 0);
        return;
    }
    const std::shared_ptr<ServerDocument> document = node->document();
    auto created = ServerAttributeSimple::create(document.get(), "permission-overrides", bytes,
                                                 AttributeResourcePermissions::kTypeId);
    created->setPersistent(false);
    node->addChildAttribute(created, true);
}

void ServerIndex::removeMirroredNode(const QByteArray& containerName, int id, const char* errorFormat)
{
    const std::shared_ptr<ServerNode> container = mirrorContainer(containerName);
    const std::shared_ptr<ServerNode> node = container ? container->childNode(QByteArray::number(id)) : nullptr;
    if (!node) {
        Ferrow::Trace::error(errorFormat, id);
        return;
    }
    container->removeChildNode(node->name);
    m_document->nodeDeleted(node);
}

void ServerIndex::syncUsers()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerIndexHost> host = server();
    UserManager* users = host ? host->userManager() : nullptr;
    if (!users)
        return;
    m_document->createTransientRoot();
    std::shared_ptr<ServerNode> container = makeMirrorNode(m_document.get(), kUserContainer, kUserContainer);
    m_document->transientRootNode()->addChildNode(container, true);

    Futures::Executor* mainThread = host->mainThreadExecutor();
    const std::weak_ptr<void> alive = m_lifetimeToken.weak();
    const auto addUser = [this](const User& user) {
        const std::shared_ptr<ServerNode> container = mirrorContainer(kUserContainer);
        if (!container)
            return;
        std::shared_ptr<ServerNode> node = makeMirrorNode(m_document.get(), QByteArray::number(user.id), "user");
        syncUser(node, user);
        container->addChildNode(node, true);
    };
    users->listUsers().via(mainThread).thenValue([alive, addUser](QList<User> list) {
        if (const std::shared_ptr<void> keep = alive.lock()) {
            for (const User& user : list)
                addUser(user);
        }
    });
    users->userAdded.addListener(alive, mainThread, [addUser](User user) { addUser(user); });
    users->userUpdated.addListener(alive, mainThread, [this](User user, bool) {
        const std::shared_ptr<ServerNode> container = mirrorContainer(kUserContainer);
        const std::shared_ptr<ServerNode> node = container ? container->childNode(QByteArray::number(user.id)) : nullptr;
        if (!node) {
            Ferrow::Trace::error("ServerIndex::syncUsers # User node for user %d not found", user.id);
            return;
        }
        syncUser(node, user);
    });
    users->userDeleted.addListener(alive, mainThread, [this](int userId) {
        const std::shared_ptr<ServerNode> root = rootFolder();
        if (m_treeEventsListener && m_treeEventsListener->permissionManager() && root) {
            syncNodePermissions(root, *m_treeEventsListener->permissionManager());
            const ServerNode::ChildMap children = root->children();
            for (const auto& [childName, child] : children)
                m_treeEventsListener->walkTree(child);
        }
        removeMirroredNode(kUserContainer, userId, "ServerIndex::syncUsers # User node for user %d not found");
    });
}

void ServerIndex::syncGroups()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerIndexHost> host = server();
    UserManager* users = host ? host->userManager() : nullptr;
    if (!users)
        return;
    m_document->createTransientRoot();
    std::shared_ptr<ServerNode> container = makeMirrorNode(m_document.get(), kGroupContainer, kGroupContainer);
    m_document->transientRootNode()->addChildNode(container, true);

    Futures::Executor* mainThread = host->mainThreadExecutor();
    const std::weak_ptr<void> alive = m_lifetimeToken.weak();
    // The group node is attached first and filled afterwards.
    const auto addGroup = [](const std::shared_ptr<ServerNode>& container, const Group& group) {
        std::shared_ptr<ServerNode> node = makeMirrorNode(container->document().get(), QByteArray::number(group.id), "group");
        container->addChildNode(node, true);
        syncGroup(node, group);
    };
    // The list fills the container it was asked for, whatever became of the index meanwhile.
    users->listGroups().via(mainThread).thenValue([container, addGroup](QList<Group> list) {
        for (const Group& group : list)
            addGroup(container, group);
    });
    users->groupAdded.addListener(alive, mainThread, [this, addGroup](Group group) {
        if (const std::shared_ptr<ServerNode> container = mirrorContainer(kGroupContainer))
            addGroup(container, group);
    });
    users->groupChanged.addListener(alive, mainThread, [this](Group group) {
        const std::shared_ptr<ServerNode> container = mirrorContainer(kGroupContainer);
        const std::shared_ptr<ServerNode> node = container ? container->childNode(QByteArray::number(group.id)) : nullptr;
        if (!node) {
            Ferrow::Trace::error("ServerIndex::syncGroups # Group node for group %d not found", group.id);
            return;
        }
        syncGroup(node, group);
    });
    users->groupDeleted.addListener(alive, mainThread, [this](int groupId) {
        removeMirroredNode(kGroupContainer, groupId, "ServerIndex::syncGroups # Group node for group %d not found");
    });
}

void ServerIndex::syncDocuments()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerIndexHost> host = server();
    const std::shared_ptr<ServerDocuments> documents = host ? host->serverDocuments() : nullptr;
    if (!documents)
        return;
    documents->documentDeleted.addListener(m_lifetimeToken.weak(), [this](QByteArray id, QByteArray type) {
        if (type != "qv-brevia")
            return;
        const std::shared_ptr<ServerNode> entry = findNodeForCanvas(id);
        if (!entry) {
            if (!m_deletingDetachedCanvas)
                Ferrow::Trace::error("ServerIndex::syncDocuments # Server index node not found for %s", id.constData());
            return;
        }
        const std::shared_ptr<ServerNode> parent = entry->parent();
        if (!parent)
            return;
        // The index itself changes the tree: every client hears of it.
        m_document->runOnBehalfOf(nullptr, [&] { parent->removeChildNode(entry->name); });
    });
}

void ServerIndex::syncPermissions()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerIndexHost> host = server();
    PermissionManager* permissions = host ? host->permissionManager() : nullptr;
    if (!permissions)
        return;
    permissions->permissionsChanged.addListener(m_lifetimeToken.weak(), [this, permissions](std::shared_ptr<PermissionNode> node) {
        const auto serverNode = std::dynamic_pointer_cast<ServerNode>(node);
        if (serverNode && serverNode->document() == m_document)
            syncNodePermissions(serverNode, *permissions);
    });
}

} // namespace Korrin
