#include "storage/sql/PsqlDocumentLoader.h"

#include "sql/SqlTableNames.h"
#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "core/NameSortKey.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNode.h"
#include "ferrow/Trace.h"
#include "storage/sql/DocumentStoragePSQL.h"
#include "sql/PsqlArrayText.h"
#include "sql/PsqlColumnDecoder.h"
#include "sql/PsqlConnection.h"
#include "storage/sql/PsqlNodeStatements.h"
#include "sql/PsqlRowStream.h"
#include "sql/SqlHelpers.h"

#include <QHash>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace Korrin {

namespace {

bool isVectorType(uint32_t typeId)
{
    return (typeId >> 24) == 1;
}

struct LoadedNode {
    std::shared_ptr<ServerNode> node;
    QByteArray host;
};

std::string_view view(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// The cell as bytes; NULL and empty cells give a null byte array, as the driver's text did.
QByteArray bytesOf(std::string_view text)
{
    return text.empty() ? QByteArray() : QByteArray(text.data(), int(text.size()));
}

// The last few distinct values of one column. Nodes often repeat a value (a colour, a flag); equal
// values share one byte array, which saves an allocation and its memory per repeat.
class RecentValues {
public:
    // The value just written, shared with an equal one, or the first of its bytes in a byte array of its own size
    // that nothing else holds (the attribute may keep such a value in itself).
    QByteArray take(const Brisko::BundleCore& bundle)
    {
        if (bundle.isEmpty())
            return QByteArray();
        for (const QByteArray& value : m_values)
            if (uint32_t(value.size()) == bundle.size()
                && std::memcmp(value.constData(), bundle.constData(), bundle.size()) == 0)
                return value;
        QByteArray& slot = m_values[m_next];
        m_next = (m_next + 1) % m_values.size();
        // The oldest value's buffer is written again when no attribute shares it and it is of the same size;
        // else it gets a buffer of its own. The attribute is given a copy that nothing else holds, so that a
        // short value can be kept in the attribute itself.
        if (slot.isDetached() && uint32_t(slot.size()) == bundle.size())
            std::memcpy(slot.data(), bundle.constData(), bundle.size());
        else
            slot = QByteArray(bundle.constData(), int(bundle.size()));
        return QByteArray(bundle.constData(), int(bundle.size()));
    }

private:
    std::array<QByteArray, 4> m_values;
    size_t m_next = 0;
};

// The decoding of each column of the node type, made for the columns' database types.
struct Column {
    std::optional<PsqlColumnDecoder> decoder; // none for an attribute that is not stored
    RecentValues values;
};

std::vector<Column> columnsFor(const ServerNodeTypeDefinition& type, const Brisko::TypeRegistry& registry,
                               const PsqlRowStream& rows)
{
    std::vector<Column> columns(size_t(type.attributes.size()));
    for (int i = 0; i < type.attributes.size(); ++i) {
        const ServerAttributeTypeDefinition& attribute = type.attributes[i];
        if (attribute.persistent)
            columns[size_t(i)].decoder.emplace(registry, attribute.typeId, rows.columnType(i));
    }
    return columns;
}

// Reads the node's attributes from the current row; false when reading stopped early. The
// scratch bundle keeps its buffer from value to value.
bool readAttributes(ServerNode& node, ServerDocument* document, const PsqlRowStream& rows,
                    const ServerNodeTypeDefinition& type, std::vector<Column>& columns, Brisko::BundleCore& scratch)
{
    // Room for the stored values at once, rather than a list grown by doubling.
    size_t stored = 0;
    for (int i = 0; i < type.attributes.size(); ++i)
        stored += type.attributes[i].persistent && !rows.isNull(i) ? 1 : 0;
    node.reserveAttributes(stored);
    for (int i = 0; i < type.attributes.size(); ++i) {
        const ServerAttributeTypeDefinition& definition = type.attributes[i];
        if (!definition.persistent || rows.isNull(i))
            continue;
        Column& column = columns[size_t(i)];
        const PsqlColumnDecoder& decoder = *column.decoder;
        const uint32_t typeId = definition.typeId;
        scratch.clear();
        Brisko::BundleWriterCore writer(scratch);
        if (isVectorType(typeId)) {
            if (!decoder.hasConversion()) {
                Ferrow::Trace::error("DocumentStoragePSQL::loadChildAttributesFromSqlInternal # No serializer for "
                                     "vector element %u",
                                     typeId & 0xFFFFFF);
                return false;
            }
            const PsqlColumnDecoder::Elements elements = decoder.appendElements(rows.text(i), writer);
            if (elements.status == PsqlColumnDecoder::Elements::Skipped)
                continue;
            if (elements.status == PsqlColumnDecoder::Elements::Stopped)
                return false;
            node.addChildAttribute(std::make_shared<ServerAttributeVectorContainer>(
                                       document, definition.name, column.values.take(scratch), elements.count, typeId),
                                   false);
        } else {
            if (!decoder.hasConversion())
                throw std::invalid_argument(
                    "DocumentStoragePSQL::loadChildAttributesFromSqlInternal # Lacking serializer");
            decoder.appendValue(rows.text(i), writer);
            node.addChildAttribute(ServerAttributeSimple::create(document, definition.name,
                                                                 column.values.take(scratch), typeId),
                                   false);
        }
    }
    return true;
}

// A node's id in the sort of all ids, with its position; the key orders most pairs without reading the ids.
struct SortedId {
    uint64_t key;
    std::string_view id;
    int at;

    bool operator<(const SortedId& other) const { return key != other.key ? key < other.key : id < other.id; }
};

// The loaded nodes by position, with the hosts' children in ascending id order. The root is no
// one's child, and a node whose host was not loaded is no one's child either.
struct NodeTree {
    std::vector<int> order;        // positions in ascending id order
    std::vector<int> rank;         // a position's place in that order
    std::vector<int> firstChild;   // per position: where its children start in children
    std::vector<int> children;     // positions, each host's run in ascending id order
    std::vector<int> host;         // per position: the host's position, or -1
};

NodeTree buildTree(const std::vector<LoadedNode>& nodes, const QHash<QByteArray, int>& byGuid, int root)
{
    NodeTree tree;
    const int count = int(nodes.size());
    std::vector<SortedId> ids;
    ids.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        ids.push_back({NameSortKey::of(nodes[size_t(i)].node->guid), view(nodes[size_t(i)].node->guid), i});
    std::sort(ids.begin(), ids.end());
    tree.order.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        tree.order[size_t(i)] = ids[size_t(i)].at;
    tree.rank.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        tree.rank[size_t(tree.order[size_t(i)])] = i;
    tree.host.assign(size_t(count), -1);
    std::vector<int> childCount(size_t(count) + 1, 0);
    // Nodes of one host mostly share its id's buffer as read: it is looked up once for them.
    const char* lastHostData = nullptr;
    int lastHostSize = -1;
    int lastHost = -1;
    for (int i = 0; i < count; ++i) {
        if (i == root)
            continue;
        const QByteArray& hostId = nodes[size_t(i)].host;
        if (hostId.constData() != lastHostData || hostId.size() != lastHostSize) {
            const auto found = byGuid.constFind(hostId);
            lastHost = found != byGuid.constEnd() ? found.value() : -1;
            lastHostData = hostId.constData();
            lastHostSize = hostId.size();
        }
        if (lastHost >= 0) {
            tree.host[size_t(i)] = lastHost;
            ++childCount[size_t(lastHost) + 1];
        }
    }
    tree.firstChild.resize(size_t(count) + 1, 0);
    for (int i = 0; i < count; ++i)
        tree.firstChild[size_t(i) + 1] = tree.firstChild[size_t(i)] + childCount[size_t(i) + 1];
    tree.children.resize(size_t(tree.firstChild[size_t(count)]));
    std::vector<int> next(tree.firstChild.begin(), tree.firstChild.end() - 1);
    for (const int i : tree.order)
        if (tree.host[size_t(i)] >= 0)
            tree.children[size_t(next[size_t(tree.host[size_t(i)])]++)] = i;
    return tree;
}

// How many nodes hung below the detached node when the walk in id order reached it: only the
// links of nodes with a smaller id were made by then.
int countBelowAtItsTurn(const NodeTree& tree, int detached)
{
    const int turn = tree.rank[size_t(detached)];
    std::vector<int> open{detached};
    std::unordered_set<int> seen{detached};
    int count = 0;
    while (!open.empty()) {
        const int hostAt = open.back();
        open.pop_back();
        for (int c = tree.firstChild[size_t(hostAt)]; c < tree.firstChild[size_t(hostAt) + 1]; ++c) {
            const int child = tree.children[size_t(c)];
            if (tree.rank[size_t(child)] >= turn || !seen.insert(child).second)
                continue;
            ++count;
            open.push_back(child);
        }
    }
    return count;
}

// The nodes read so far. The load keeps them, so that a failure midway still hands every one back.
struct ReadNodes {
    std::vector<LoadedNode> nodes;
    QHash<QByteArray, int> byGuid;
    int root = -1;
};

// Reads the rows of every stored node type of the document. A failed node-table query throws
// std::runtime_error, so that a partial tree is never handed on (a later rewrite would drop the
// missing nodes).
void readNodes(PsqlConnection& connection, const QByteArray& rootId, const std::shared_ptr<ServerDocument>& document,
               ReadNodes& read)
{
    const ServerDocumentNodeTypes& types = *document->nodeTypes();
    const Brisko::TypeRegistry& registry = document->typeRegistry();
    // Each table is read once: a parent type's query leaves out the tables already read.
    QStringList tablesRead;
    Brisko::BundleCore scratch;
    QByteArray lastHost;

    for (const QByteArray& typeName : types.typeNames()) {
        const ServerNodeTypeDefinition& type = types.type(typeName);
        if (type.transient)
            continue;
        QList<QByteArray> fields;
        for (const ServerAttributeTypeDefinition& attribute : type.attributes)
            fields.append(attribute.persistent ? SqlTableNames::toDbFieldName(attribute.name) : QByteArray());
        QByteArray table = typeName;
        SqlTableNames::pluralize(table);
        PsqlRowStream rows(connection, PsqlNodeStatements::selectNodesOutside(table, fields),
                           {document->id(), PsqlArrayText::literal(tablesRead).toUtf8()},
                           "DocumentStoragePSQL::loadRootNodeFromSqlInternal");
        const int n = int(type.attributes.size());
        std::vector<Column> columns;
        while (rows.next()) {
            if (columns.empty())
                columns = columnsFor(type, registry, rows);
            const QByteArray guid = bytesOf(rows.text(n));
            if (guid.isEmpty()) {
                Ferrow::Trace::error("DocumentStoragePSQL::loadRootNodeFromSqlInternal # Missing node id in query");
                continue;
            }
            // Tables outside the type hierarchy may repeat an id; the first type read wins.
            if (read.byGuid.contains(guid))
                continue;
            auto node = std::make_shared<ServerNode>(document.get());
            node->type = typeName;
            // Most nodes are named by their id, and most share one host: equal texts share one buffer.
            const std::string_view name = rows.text(n + 1);
            node->name = name == view(guid) ? guid : bytesOf(name);
            node->guid = guid;
            const std::string_view host = rows.text(n + 2);
            if (host != view(lastHost))
                lastHost = bytesOf(host);
            const int at = int(read.nodes.size());
            read.byGuid.insert(guid, at);
            read.nodes.push_back(LoadedNode{node, lastHost});
            if (guid == rootId)
                read.root = at;
            readAttributes(*node, document.get(), rows, type, columns, scratch);
        }
        if (!rows.ok())
            throw std::runtime_error("DocumentStoragePSQL::loadRootNodeFromSqlInternal # Reading the nodes of type "
                                     + typeName.toStdString() + " failed");
        tablesRead.append(sqlIdentifier(QString::fromUtf8(table)));
    }
}

// Links the tree below the root; per position, whether the node is in it.
std::vector<bool> attachTree(const ReadNodes& read)
{
    const std::vector<LoadedNode>& nodes = read.nodes;
    const int root = read.root;
    // The tree is built outward from the root, children in ascending id order, so a cycle of host
    // ids or a node hosting itself cannot tie nodes to each other.
    const NodeTree tree = buildTree(nodes, read.byGuid, root);
    for (const int i : tree.order) {
        if (i != root && tree.host[size_t(i)] < 0) {
            const ServerNode& detached = *nodes[size_t(i)].node;
            Ferrow::Trace::warning("DocumentStoragePSQL::loadRootNodeFromSqlInternal # Found detached node %s (%s) "
                                   "with %d child nodes",
                                   detached.type.constData(), detached.guid.constData(), countBelowAtItsTurn(tree, i));
        }
    }
    std::vector<bool> attached(nodes.size(), false);
    attached[size_t(root)] = true;
    std::deque<int> open{root};
    while (!open.empty()) {
        const int hostAt = open.front();
        open.pop_front();
        ServerNode& host = *nodes[size_t(hostAt)].node;
        for (int c = tree.firstChild[size_t(hostAt)]; c < tree.firstChild[size_t(hostAt) + 1]; ++c) {
            const int child = tree.children[size_t(c)];
            if (attached[size_t(child)])
                continue;
            attached[size_t(child)] = true;
            // No notices: the tree is not the document's yet, and nothing listens on this thread.
            host.addChildNode(nodes[size_t(child)].node, false);
            open.push_back(child);
        }
    }
    return attached;
}

std::optional<QByteArray> storedRootId(PsqlConnection& connection, const QByteArray& documentId)
{
    QSqlQuery query(connection.database());
    query.prepare(QStringLiteral("SELECT root_node_id FROM documents WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), QString::fromUtf8(documentId));
    if (!execSql(query, "DocumentStoragePSQL", __LINE__, "loadDocumentfromSqlInternal"))
        return std::nullopt;
    if (query.next())
        return query.value(0).toString().toUtf8();
    Ferrow::Trace::error("DocumentStoragePSQL::loadDocumentfromSqlInternal # Bad row");
    return QByteArray();
}

} // namespace

PsqlDocumentLoader::Result PsqlDocumentLoader::load(PsqlConnection& connection,
                                                    const std::shared_ptr<ServerDocument>& document)
{
    Result result;
    if (!document->nodeTypes()) {
        Ferrow::Trace::error("DocumentStoragePSQL::loadDocumentfromSqlInternal # node types is null");
        return result;
    }
    const std::optional<QByteArray> rootId = storedRootId(connection, document->id());
    if (!rootId)
        return result;
    if (rootId->isEmpty()) {
        Ferrow::Trace::error("DocumentStoragePSQL::loadDocumentfromSqlInternal # root node id is null for %s",
                             document->id().constData());
        result.root = std::shared_ptr<ServerNode>();
        return result;
    }
    ReadNodes read;
    std::vector<bool> attached;
    try {
        readNodes(connection, *rootId, document, read);
        if (read.root >= 0) {
            attached = attachTree(read);
            result.root = read.nodes[size_t(read.root)].node;
        } else {
            result.root = std::shared_ptr<ServerNode>();
        }
    } catch (const std::exception& e) {
        Ferrow::Trace::error("DocumentStoragePSQL::loadDocumentFromStorage # When loading %s: %s",
                             document->id().constData(), e.what());
        result.root.reset();
        attached.clear();
    }
    attached.resize(read.nodes.size(), false);
    for (size_t i = 0; i < read.nodes.size(); ++i)
        if (!attached[i])
            result.leftOut.push_back(std::move(read.nodes[i].node));
    return result;
}

} // namespace Korrin
