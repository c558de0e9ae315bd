#include "sync/ServerTransactionState.h"

#include "core/KorrinErrors.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerNode.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <vector>

// The checks of a whole transaction, run once after every action of a commit was validated.

namespace Korrin {

namespace {

std::optional<QString> folderName(const ServerNode& node)
{
    const std::shared_ptr<ServerAttribute> attribute = node.childAttribute("folder-name");
    ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
    if (!simple)
        return std::nullopt;
    try {
        return simple->value<QString>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

void ServerTransactionState::validateOperations(ServerDocumentConnection&)
{
    validatePermissionChanges();
    validateFolderOperations();
}

void ServerTransactionState::validatePermissionChanges() const
{
    if (m_permissionChanges == 0)
        return;
    if (m_permissionChanges > 1)
        throw PermissionDeniedError("Only one node permission overrides can be changed in the transaction");
    if (m_newRoot || !m_deletedNodes.empty() || !m_newCanvases.empty() || !m_canvasRenames.empty() ||
        !m_folderRenames.empty() || !m_newParents.empty())
        throw PermissionDeniedError("Permission change must be the only operation in the transaction");
}

void ServerTransactionState::validateFolderOperations()
{
    // Group by the folder each renamed folder ends up in.
    std::unordered_map<NodePtr, std::vector<Rename*>> byParent;
    for (auto& [node, rename] : m_folderRenames) {
        if (!rename.newParent)
            rename.newParent = node->parent();
        if (rename.newName.isNull())
            rename.newName = folderName(*node).value_or(QString());
        byParent[rename.newParent].push_back(&rename);
    }
    for (auto& [parent, renames] : byParent) {
        QSet<QString> names;
        if (parent) {
            for (const auto& [childName, child] : parent->children()) {
                if (m_folderRenames.count(child) != 0 || isDeleted(child->id()))
                    continue;
                if (const std::optional<QString> name = folderName(*child))
                    names.insert(name->toLower());
            }
        }
        std::sort(renames.begin(), renames.end(), [](const Rename* a, const Rename* b) { return a->order < b->order; });
        for (Rename* rename : renames) {
            if (isDeleted(rename->node->id()))
                continue;
            if (!rename->newName.isEmpty()) {
                const QString lower = rename->newName.toLower();
                if (names.contains(lower))
                    throw std::invalid_argument("Duplicate folder name");
                names.insert(lower);
                continue;
            }
            if (rename->node->parent() || !rename->newParent)
                throw std::invalid_argument("Folder name can't be empty");
            QString name = QStringLiteral("New folder");
            for (int n = 1; names.contains(name.toLower()); ++n)
                name = QStringLiteral("New folder (%1)").arg(n);
            names.insert(name.toLower());
            rename->newName = name;
            rename->node->addChildAttribute(ServerAttributeSimple::createT<QString>(
                                                rename->node->document().get(), "folder-name", name),
                                            false);
        }
    }
}

} // namespace Korrin
