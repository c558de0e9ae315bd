#include "storage/sql/PsqlDocumentLoader.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNode.h"
#include "ferrow/Trace.h"
#include "storage/sql/DocumentStoragePSQL.h"
#include "storage/sql/PreparedSqlQueries.h"
#include "storage/sql/PsqlArrayText.h"
#include "storage/sql/PsqlConnection.h"
#include "storage/sql/PsqlNodeStatements.h"
#include "storage/sql/SqlHelpers.h"

#include <QSqlQuery>
#include <QVariant>

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Korrin {

namespace {

bool isVectorType(uint32_t typeId)
{
    return (typeId >> 24) == 1;
}

bool isNumericElement(uint32_t elementType)
{
    return elementType == 3 || elementType == 9 || elementType == 11;
}

struct LoadedNode {
    std::shared_ptr<ServerNode> node;
    QByteArray host;
};

// The value conversions of one node type's columns, looked up once per query.
struct ColumnReaders {
    std::vector<Brisko::TypeRegistry::VariantWriter> writers;
};

// Reads the node's attributes from the row; false when reading stopped early.
bool readAttributes(ServerNode& node, ServerDocument* document, const QSqlQuery& query,
                    const ServerNodeTypeDefinition& type, const ColumnReaders& readers)
{
    for (int i = 0; i < type.attributes.size(); ++i) {
        const ServerAttributeTypeDefinition& definition = type.attributes[i];
        if (!definition.persistent)
            continue;
        const QVariant value = query.value(i);
        if (value.isNull())
            continue;
        const uint32_t typeId = definition.typeId;
        const Brisko::TypeRegistry::VariantWriter& write = readers.writers[size_t(i)];
        if (isVectorType(typeId)) {
            const uint32_t element = typeId & 0xFFFFFF;
            if (!write) {
                Ferrow::Trace::error("DocumentStoragePSQL::loadChildAttributesFromSqlInternal # No serializer for "
                                     "vector element %u",
                                     element);
                return false;
            }
            const QString text = value.toString();
            if (text.size() < 2)
                continue;
            const std::optional<QStringList> elements = PsqlArrayText::elements(text, isNumericElement(element));
            if (!elements)
                return false;
            Brisko::BundleCore bundle;
            Brisko::BundleWriterCore writer(bundle);
            for (const QString& item : *elements)
                write(writer, item);
            node.addChildAttribute(std::make_shared<ServerAttributeVectorContainer>(
                                       document, definition.name, bundle.bytes(), uint32_t(elements->size()), typeId),
                                   false);
        } else {
            if (!write)
                throw std::invalid_argument("DocumentStoragePSQL::loadChildAttributesFromSqlInternal # Lacking serializer");
            Brisko::BundleCore bundle;
            Brisko::BundleWriterCore writer(bundle);
            write(writer, value);
            node.addChildAttribute(
                std::make_shared<ServerAttributeSimple>(document, definition.name, bundle.bytes(), typeId), false);
        }
    }
    return true;
}

// How many nodes hang below the id in the host map (each counted once).
int countBelow(const std::map<QByteArray, std::vector<QByteArray>>& children, const QByteArray& id)
{
    QSet<QByteArray> seen{id};
    std::deque<QByteArray> open{id};
    int count = 0;
    while (!open.empty()) {
        const auto found = children.find(open.front());
        open.pop_front();
        if (found == children.end())
            continue;
        for (const QByteArray& child : found->second) {
            if (seen.contains(child))
                continue;
            seen.insert(child);
            ++count;
            open.push_back(child);
        }
    }
    return count;
}

} // namespace

std::optional<std::shared_ptr<ServerNode>> PsqlDocumentLoader::load(PsqlConnection& connection,
                                                                    const std::shared_ptr<ServerDocument>& document)
{
    if (!document->nodeTypes()) {
        Ferrow::Trace::error("DocumentStoragePSQL::loadDocumentfromSqlInternal # node types is null");
        return std::nullopt;
    }
    QSqlQuery query(connection.database());
    query.prepare(QStringLiteral("SELECT root_node_id FROM documents WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), QString::fromUtf8(document->id()));
    if (!execSql(query, "DocumentStoragePSQL", __LINE__, "loadDocumentfromSqlInternal"))
        return std::nullopt;
    QByteArray rootId;
    if (query.next())
        rootId = query.value(0).toString().toUtf8();
    else
        Ferrow::Trace::error("DocumentStoragePSQL::loadDocumentfromSqlInternal # Bad row");
    if (rootId.isEmpty()) {
        Ferrow::Trace::error("DocumentStoragePSQL::loadDocumentfromSqlInternal # root node id is null for %s",
                             document->id().constData());
        return std::shared_ptr<ServerNode>();
    }
    return loadRoot(connection, rootId, document);
}

std::shared_ptr<ServerNode> PsqlDocumentLoader::loadRoot(PsqlConnection& connection, const QByteArray& rootId,
                                                         const std::shared_ptr<ServerDocument>& document)
{
    const ServerDocumentNodeTypes& types = *document->nodeTypes();
    const Brisko::TypeRegistry& registry = document->typeRegistry();
    std::map<QByteArray, LoadedNode> index;
    std::shared_ptr<ServerNode> root;

    for (const QByteArray& typeName : types.typeNames()) {
        const ServerNodeTypeDefinition& type = types.type(typeName);
        if (type.transient)
            continue;
        QList<QByteArray> fields;
        ColumnReaders readers;
        for (const ServerAttributeTypeDefinition& attribute : type.attributes) {
            fields.append(attribute.persistent ? DocumentStoragePSQL::toDbFieldName(attribute.name) : QByteArray());
            const uint32_t id = isVectorType(attribute.typeId) ? attribute.typeId & 0xFFFFFF : attribute.typeId;
            readers.writers.push_back(attribute.persistent ? registry.createVariantSerializer(id)
                                                           : Brisko::TypeRegistry::VariantWriter());
        }
        QByteArray table = typeName;
        DocumentStoragePSQL::pluralize(table);
        QSqlQuery* select = connection.queries().query(PsqlNodeStatements::selectNodes(table, fields));
        select->bindValue(QStringLiteral(":id"), QString::fromUtf8(document->id()));
        if (!execSql(*select, "DocumentStoragePSQL", __LINE__, "loadRootNodeFromSqlInternal"))
            throw std::runtime_error("DocumentStoragePSQL::loadRootNodeFromSqlInternal # Reading the nodes of type "
                                     + typeName.toStdString() + " failed");
        const int n = int(type.attributes.size());
        while (select->next()) {
            const QByteArray guid = select->value(n).toString().toUtf8();
            if (guid.isEmpty()) {
                Ferrow::Trace::error("DocumentStoragePSQL::loadRootNodeFromSqlInternal # Missing node id in query");
                continue;
            }
            // A parent type's table returns its descendants' rows too; the first type read wins.
            if (index.count(guid))
                continue;
            auto node = std::make_shared<ServerNode>(document.get());
            node->type = typeName;
            node->name = select->value(n + 1).toString().toUtf8();
            node->guid = guid;
            if (guid == rootId)
                root = node;
            readAttributes(*node, document.get(), *select, type, readers);
            index.emplace(guid, LoadedNode{std::move(node), select->value(n + 2).toString().toUtf8()});
        }
        select->finish();
    }
    if (!root)
        return nullptr;

    // Children of each host in ascending id order; the tree is built outward from the root, so a
    // cycle of host ids or a node hosting itself cannot tie nodes to each other.
    std::map<QByteArray, std::vector<QByteArray>> children;
    for (const auto& [guid, loaded] : index) {
        if (guid == rootId)
            continue;
        if (index.count(loaded.host)) {
            children[loaded.host].push_back(guid);
        } else {
            Ferrow::Trace::warning("DocumentStoragePSQL::loadRootNodeFromSqlInternal # Found detached node %s (%s) "
                                   "with %d child nodes",
                                   loaded.node->type.constData(), guid.constData(), countBelow(children, guid));
        }
    }
    QSet<QByteArray> attached{rootId};
    std::deque<QByteArray> open{rootId};
    while (!open.empty()) {
        const QByteArray hostId = open.front();
        open.pop_front();
        const auto found = children.find(hostId);
        if (found == children.end())
            continue;
        const std::shared_ptr<ServerNode>& host = index.at(hostId).node;
        for (const QByteArray& childId : found->second) {
            if (attached.contains(childId))
                continue;
            attached.insert(childId);
            // No notices: the tree is not the document's yet, and nothing listens on this thread.
            host->addChildNode(index.at(childId).node, false);
            open.push_back(childId);
        }
    }
    return root;
}

} // namespace Korrin
