/*
 * Judges a commit's gathered changes by the state they would leave together, which no single
 * action shows. validateOperations runs the checks in a fixed order, and a broken rule ends them
 * with an exception. The canvas and folder checks share one scheme: renames are grouped by final
 * parent, the names of the siblings that stay are collected in lower case, and each rename then
 * claims its name in turn. These two also write: they complete the rename records and give default
 * names to unnamed new canvases and folders.
 */
#include "sync/ServerTransactionState.h"

#include "sync/ServerDocumentConnection.h"
#include "sync/ServerToClientConnection.h"

#include "accounts/PermissionManager.h"
#include "core/KorrinErrors.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "sync/SyncServerHost.h"

#include "ferrow/ThreadAffinity.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <vector>

// The checks of a whole transaction, run once after every action of a commit was validated.

namespace Korrin {

namespace {

// A missing attribute, one that is not simple, and a value whose reading throws all count as no
// name.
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

// The documents registry of the connection's server; null once the server is gone.
std::shared_ptr<ServerDocuments> registryOf(ServerDocumentConnection& connection)
{
    const std::shared_ptr<SyncServerHost> server = connection.clientConnection()->server();
    return server ? server->documents() : nullptr;
}

std::shared_ptr<ServerDocument> canvasDocumentOf(const ServerDocuments* registry, const ServerNode& node)
{
    // Null covers several cases alike: no registry, no canvas-id on the node, or an id the
    // registry does not find.
    const std::optional<QString> canvasId = node.stringAttribute("canvas-id");
    return registry && canvasId ? registry->findDocumentById(canvasId->toUtf8()) : nullptr;
}

// An action's code: the 64-bit value its column holds, or a 32-bit one that older clients send; empty for
// any other value or none.
std::optional<qint64> actionCode(const ServerNode& action)
{
    const std::shared_ptr<ServerAttribute> attribute = action.childAttribute("code");
    const ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
    if (!simple)
        return std::nullopt;
    try {
        if (const std::optional<long> wide = simple->value<long>())
            return qint64(*wide);
    } catch (const std::exception&) {
        // Not a 64-bit value: perhaps a 32-bit one.
    }
    // Reached both when reading the wide value throws and when it gives none.
    return action.intAttribute("code");
}

// What keyOf gives (an optional) for each child of parent that skip does not leave out; none without a parent.
template <typename Key, typename Skip, typename KeyOf>
QSet<Key> keysOfChildren(const ServerNode* parent, Skip skip, KeyOf keyOf)
{
    QSet<Key> keys;
    // A rename with neither an old nor a new parent gets here with null; its group then starts
    // with no names taken.
    if (!parent)
        return keys;
    for (const auto& [name, child] : parent->children()) {
        if (skip(child))
            continue;
        if (const std::optional<Key> key = keyOf(*child))
            keys.insert(*key);
    }
    return keys;
}

} // namespace

void ServerTransactionState::validateOperations(ServerDocumentConnection& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    validateDetachedNodes();
    validatePermissionChanges();
    validateCanvasOperations(connection);
    validateFolderOperations();
    // Comes after the canvas check, so the permission check on an action's target is handed the
    // document's name as it stands once default names are set.
    if (!m_vantorActions.empty())
        validateVantorOperations(connection);
}

void ServerTransactionState::validateCanvasOperations(ServerDocumentConnection& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<SyncServerHost> server = connection.clientConnection()->server();
    // With the server gone, the password is not enforced and the second rule below applies: an
    // access password needs an owner password beside it.
    const bool enforcePassword = server && server->enforceCanvasPassword();
    for (const NewCanvas& canvas : m_newCanvases) {
        const ServerDocumentPasswords& passwords = canvas.document->passwords();
        if (enforcePassword && !passwords.main.isSet())
            throw std::invalid_argument("The server configuration forbids creating canvases without a password");
        if (!enforcePassword && passwords.access.isSet() && !passwords.main.isSet())
            throw std::invalid_argument("Can't have access password without owner password");
        // A new canvas enters the name check as a rename, so it competes with the siblings and the
        // other renames for its name.
        trackCanvasRename(canvas.indexNode, canvas.parent, canvas.document->name());
    }
    const std::shared_ptr<ServerDocuments> registry = registryOf(connection);
    std::unordered_map<NodePtr, std::vector<Rename*>> byParent;
    for (auto& [node, rename] : m_canvasRenames) {
        // A canvas that is only renamed keeps its parent, and one that is only moved keeps its
        // name. A null name means that none was given, while an empty one is left as it is. If no
        // document is found either, the name stays null and is handled as empty below.
        if (!rename.newParent)
            rename.newParent = node->parent();
        if (rename.newName.isNull()) {
            if (const std::shared_ptr<ServerDocument> document = canvasDocumentOf(registry.get(), *node))
                rename.newName = document->name();
        }
        // These point into m_canvasRenames, so that map must not change until the groups are done.
        // A default name written through them lands in the record itself.
        byParent[rename.newParent].push_back(&rename);
    }
    for (auto& [parent, renames] : byParent) {
        // Siblings being renamed or deleted give up their old names first, which lets names be
        // swapped: with A becoming B and B becoming A, the set starts without either, takes "b",
        // then "a", and nothing clashes. Lower case makes "Plan" and "PLAN" the same name.
        QSet<QString> names = keysOfChildren<QString>(
            parent.get(),
            [&](const NodePtr& child) { return m_canvasRenames.count(child) != 0 || isDeleted(child->id()); },
            [&](const ServerNode& child) -> std::optional<QString> {
                const std::shared_ptr<ServerDocument> document = canvasDocumentOf(registry.get(), child);
                return document ? std::optional<QString>(document->name().toLower()) : std::nullopt;
            });
        // The order decides who gets a name first. Of two unnamed new canvases, the earlier
        // becomes "New canvas" and the later "New canvas (1)".
        std::sort(renames.begin(), renames.end(), [](const Rename* a, const Rename* b) { return a->order < b->order; });
        for (Rename* rename : renames) {
            if (isDeleted(rename->node->id()))
                continue;
            if (!rename->newName.isEmpty()) {
                const QString lower = rename->newName.toLower();
                if (names.contains(lower))
                    throw DuplicateError("Duplicate canvas name");
                names.insert(lower);
                continue;
            }
            const auto isNew = [&](const NewCanvas& c) { return c.indexNode == rename->node; };
            const auto canvas = std::find_if(m_newCanvases.begin(), m_newCanvases.end(), isNew);
            // An empty name is accepted only for a canvas created in this transaction, which gets
            // a default; an existing one cannot lose its name.
            if (canvas == m_newCanvases.end())
                throw std::invalid_argument("Canvas name can't be empty");
            QString name = QStringLiteral("New canvas");
            // With "new canvas" and "new canvas (1)" taken, the loop tries the plain name, then
            // (1), and stops at (2).
            for (int n = 1; names.contains(name.toLower()); ++n)
                name = QStringLiteral("New canvas (%1)").arg(n);
            names.insert(name.toLower());
            rename->newName = name;
            canvas->document->setName(name);
        }
    }
}

// The codes in use are those of the root's children that this transaction does not delete, so a
// deleted action's code can be taken again in the same commit.
void ServerTransactionState::validateVantorOperations(ServerDocumentConnection& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerNode>& root = connection.document()->rootNode();
    if (!root)
        throw std::runtime_error("Internal error: root document not found");
    // Codes are 64-bit ("code" bigint); older clients send them in 32 bits.
    QSet<qint64> codes = keysOfChildren<qint64>(
        root.get(), [&](const NodePtr& child) { return isDeleted(child->id()); },
        [](const ServerNode& child) { return actionCode(child); });
    const std::shared_ptr<ServerDocuments> registry = registryOf(connection);
    PermissionManager* permissions = connection.permissionManager();
    for (const NodePtr& action : m_vantorActions) {
        const std::optional<QString> scheme = action->stringAttribute("scheme");
        const std::optional<QString> target = action->stringAttribute("target");
        const std::optional<qint64> code = actionCode(*action);
        if (!scheme || !target || !code)
            throw MissingFieldError("vantor_action is missing a required field");
        if (*scheme != QLatin1String("open_canvas") && *scheme != QLatin1String("open_personal_folder"))
            throw std::invalid_argument("Invalid scheme for vantor_action");
        // Under either scheme the target is looked up as a document id; without a registry it
        // counts as not found.
        const std::shared_ptr<ServerDocument> document =
            registry ? registry->findDocumentById(target->toUtf8()) : nullptr;
        if (!document)
            throw NotFoundError("Target document for vantor_action not found");
        // A code taken by an earlier action of this transaction is in use as well.
        if (codes.contains(*code))
            throw DuplicateError("vantor_action code already in use");
        codes.insert(*code);
        // Without a permission manager this step is skipped. With one, the acting user needs the
        // right to edit the target document's content, not just to see it.
        if (permissions &&
            !permissions->isAllowed(connection.clientConnection()->actingUser(), DocumentAction::EditContent,
                                    document->documentType(), document->id(), document->name().toUtf8()))
            throw PermissionDeniedError("Permission denied");
    }
}

void ServerTransactionState::validatePermissionChanges() const
{
    // A transaction without permission changes passes at once; the limits below bind only one that
    // has them.
    if (m_permissionChanges == 0)
        return;
    if (m_permissionChanges > 1)
        throw PermissionDeniedError("Only one node permission overrides can be changed in the transaction");
    if (m_newRoot || !m_deletedNodes.empty() || !m_newCanvases.empty() || !m_canvasRenames.empty() ||
        !m_folderRenames.empty() || !m_newParents.empty())
        throw PermissionDeniedError("Permission change must be the only operation in the transaction");
}

// Works as the canvas check does, but takes names from the folder-name attribute and reports a
// duplicate as an invalid argument, not as a DuplicateError.
void ServerTransactionState::validateFolderOperations()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Group by the folder each renamed folder ends up in.
    std::unordered_map<NodePtr, std::vector<Rename*>> byParent;
    for (auto& [node, rename] : m_folderRenames) {
        if (!rename.newParent)
            rename.newParent = node->parent();
        // A folder without a readable name keeps a null one, which falls into the empty-name case
        // below.
        if (rename.newName.isNull())
            rename.newName = folderName(*node).value_or(QString());
        byParent[rename.newParent].push_back(&rename);
    }
    for (auto& [parent, renames] : byParent) {
        QSet<QString> names = keysOfChildren<QString>(
            parent.get(),
            [&](const NodePtr& child) { return m_folderRenames.count(child) != 0 || isDeleted(child->id()); },
            [](const ServerNode& child) -> std::optional<QString> {
                // Children without a folder-name take no name, so a folder cannot clash with them.
                const std::optional<QString> name = folderName(child);
                return name ? std::optional<QString>(name->toLower()) : std::nullopt;
            });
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
            // Only a folder that has no parent yet and is about to get one may come without a
            // name. One already in the tree is refused, and so is one with nowhere to go.
            if (rename->node->parent() || !rename->newParent)
                throw std::invalid_argument("Folder name can't be empty");
            QString name = QStringLiteral("New folder");
            for (int n = 1; names.contains(name.toLower()); ++n)
                name = QStringLiteral("New folder (%1)").arg(n);
            names.insert(name.toLower());
            rename->newName = name;
            // The default is stored on the node as well as in the rename record, so the folder
            // carries its name when it is attached.
            rename->node->addChildAttribute(ServerAttributeSimple::createT<QString>(
                                                rename->node->document().get(), "folder-name", name),
                                            false);
        }
    }
}

} // namespace Korrin
