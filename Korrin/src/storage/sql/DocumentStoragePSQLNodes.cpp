// Nodes and attribute values: rows of the node tables, written through the connection's pipeline.
#include "sql/SqlTableNames.h"
#include "storage/sql/DocumentStoragePSQL.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/TypeRegistry.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "storage/sql/DocumentStoragePSQL_p.h"
#include "sql/PsqlArrayText.h"
#include "sql/PsqlConnection.h"
#include "storage/sql/PsqlNodeRows.h"
#include "storage/sql/PsqlNodeStatements.h"

#include <iterator>
#include <stdexcept>
#include <typeinfo>

namespace Korrin {

namespace {

// The node's type as its document defines it; null, with the error, when the document has none.
const ServerNodeTypeDefinition* storedType(const ServerNode& node)
{
    // A node without a document and a document without node types take the same path: both leave
    // types null and log the same error.
    const std::shared_ptr<ServerDocument> document = node.document();
    const std::shared_ptr<ServerDocumentNodeTypes> types = document ? document->nodeTypes() : nullptr;
    if (!types) {
        Ferrow::Trace::error("DocumentStoragePSQL::addNodeToStorage # Nodetypes is null");
        return nullptr;
    }
    const ServerNodeTypeDefinition* type = types->findType(node.type);
    if (!type) {
        Ferrow::Trace::error("DocumentStoragePSQL::addNodeToStorage # Nodetype \"%s\" does not exist",
                             node.type.constData());
        return nullptr;
    }
    return type;
}

QByteArray tableOf(const QByteArray& typeName)
{
    // pluralize changes its argument in place, so it works on a copy and the node's type name
    // stays as it is.
    QByteArray table = typeName;
    SqlTableNames::pluralize(table);
    return table;
}

// Whether the node type has a stored column for the attribute; only defined names reach SQL.
bool definesColumn(const ServerNodeTypeDefinition& type, const QByteArray& attributeName)
{
    // The index is negative for an unknown name, so it has to be tested before it is used on the
    // attribute list.
    const int index = type.indexOfAttribute(attributeName);
    return index >= 0 && type.attributes[index].persistent;
}

// Where an attribute's value is stored: its node's table, its column and the node's id.
struct Column {
    QByteArray table;
    QByteArray field;
    QByteArray nodeId;
};

// Gives no column when the attribute has no node, when the node's type is unknown or transient, or
// when the type does not define the attribute as persistent. Callers treat all of these as nothing
// to store. The names are returned as copies, so the result does not depend on the node staying
// alive.
std::optional<Column> columnOf(const ServerAttribute& attribute)
{
    const std::shared_ptr<ServerNode> node = attribute.parentNode();
    if (!node)
        return std::nullopt;
    const ServerNodeTypeDefinition* type = storedType(*node);
    if (!type || type->transient)
        return std::nullopt;
    if (!definesColumn(*type, attribute.name())) {
        Ferrow::Trace::error("DocumentStoragePSQL::setAttribute # Node type \"%s\" has no attribute \"%s\"",
                             node->type.constData(), attribute.name().constData());
        return std::nullopt;
    }
    return Column{tableOf(node->type), SqlTableNames::toDbFieldName(attribute.name()), node->guid};
}

QVariant simpleValue(ServerAttributeSimple& attribute)
{
    // An attribute whose serialized value is empty is written as SQL NULL, through the invalid
    // QVariant, and not as an empty text.
    return attribute.serializedValue().isEmpty() ? QVariant() : attribute.asVariant();
}

PsqlWritePipeline::Write elementWrite(const PsqlNodeStatements::ElementStatement& statement, const QVariant& value,
                                      const QByteArray& nodeId, bool withValue)
{
    PsqlWritePipeline::Write write;
    write.sql = statement.sql;
    // An erase has no new value and its statement no :value placeholder, so the binding is left
    // out for it.
    if (withValue)
        write.named.append({QStringLiteral(":value"), value});
    write.named.append({QStringLiteral(":id"), psqlText(nodeId)});
    // The statement supplies its own placeholder names and numbers for the array subscripts. They
    // are bound as they come, so the index arithmetic stays in PsqlNodeStatements.
    for (const auto& [name, number] : statement.subscripts)
        write.named.append({name, number});
    return write;
}

} // namespace

void DocumentStoragePSQL::queue(std::vector<PsqlWritePipeline::Write>&& writes)
{
    FERROW_ASSERT_MAIN_THREAD();
    // An open group collects the writes in call order, and the connection sees none of them until
    // the group is sent.
    if (m_groupDepth > 0) {
        std::move(writes.begin(), writes.end(), std::back_inserter(m_groupWrites));
        return;
    }
    m_connection->addWrites(std::move(writes));
}

void DocumentStoragePSQL::queue(PsqlWritePipeline::Write&& write)
{
    std::vector<PsqlWritePipeline::Write> writes;
    // An initializer list would copy the write, so the vector is filled by push_back to keep the
    // move.
    writes.push_back(std::move(write));
    queue(std::move(writes));
}

void DocumentStoragePSQL::addTask(std::function<void()> task)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Suppose a group holds writes A and B when a task arrives: A and B go out as one operation,
    // then the task. A write C added to the same group afterwards is sent later, as another
    // operation, so a task in the middle splits a group in two.
    sendWriteGroup();
    m_connection->add(std::move(task));
}

void DocumentStoragePSQL::sendWriteGroup()
{
    if (m_groupWrites.empty())
        return;
    std::vector<PsqlWritePipeline::Write> writes;
    // The swap leaves the member empty and ready for more writes, even when the group is still
    // open. The group depth is not touched here.
    writes.swap(m_groupWrites);
    m_connection->addWrites(std::move(writes));
}

void DocumentStoragePSQL::beginWriteGroup()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Groups nest: after two begins the first end lowers the depth from 2 to 1 and sends nothing;
    // the second brings it to 0 and sends the writes of both levels together.
    ++m_groupDepth;
}

void DocumentStoragePSQL::endWriteGroup()
{
    FERROW_ASSERT_MAIN_THREAD();
    // An end without a begin is ignored. A negative depth would make the next begin return to 0,
    // and its writes would go out ungrouped.
    if (m_groupDepth == 0)
        return;
    if (--m_groupDepth == 0)
        sendWriteGroup();
}

void DocumentStoragePSQL::addNodeToStorage(const std::shared_ptr<ServerNode>& node,
                                           const std::shared_ptr<ServerNode>& parent)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!node || !connected())
        return;
    std::vector<PsqlWritePipeline::Write> writes;
    try {
        collectNodeWrites(node, parent, writes);
    } catch (...) {
        // What was collected before the failing attribute is stored, as it would have been queued.
        queue(std::move(writes));
        throw;
    }
    queue(std::move(writes));
}

// Emits a node's insert, then its vector attributes, then its children, depth first. A child's row
// names its parent, and a vector update needs the row it changes, so neither may come before the
// insert.
void DocumentStoragePSQL::collectNodeWrites(const std::shared_ptr<ServerNode>& node,
                                            const std::shared_ptr<ServerNode>& parent,
                                            std::vector<PsqlWritePipeline::Write>& writes)
{
    const ServerNodeTypeDefinition* type = storedType(*node);
    // Without its own row a node's children would name a missing host: the subtree stays out.
    if (!type || type->transient)
        return;
    const std::shared_ptr<ServerDocument> document = node->document();
    const QByteArray table = tableOf(node->type);

    QList<QByteArray> fields;
    PsqlWritePipeline::Write insert;
    // The five fixed values come in the order name, type, document id, parent id, node id, and the
    // attribute values are appended behind them. A missing parent is bound as a null string, which
    // is SQL NULL.
    insert.positional = {psqlText(node->name), psqlText(node->type), psqlText(document->id()),
                         parent ? psqlText(parent->guid) : QVariant(QVariant::String), psqlText(node->guid)};
    // Vectors are set aside in the loop and written by updates of their own once the insert is in
    // the list.
    std::vector<ServerAttributeVectorContainer*> vectors;
    for (const auto& [name, attribute] : node->attributes()) {
        if (ServerAttributeVectorContainer* vector = attribute->asVectorContainerAttribute()) {
            if (definesColumn(*type, name))
                vectors.push_back(vector);
            continue;
        }
        ServerAttributeSimple* simple = attribute->asSimpleAttribute();
        // An attribute without a value or not meant to be stored is not named in the insert at
        // all.
        if (!simple || !simple->hasValue() || !simple->isPersistent())
            continue;
        if (!definesColumn(*type, name)) {
            Ferrow::Trace::error("DocumentStoragePSQL::addNodeToStorage # Node type \"%s\" has no attribute \"%s\"",
                                 node->type.constData(), name.constData());
            continue;
        }
        // fields and positional have to grow together, since the n-th field takes the value at
        // place 5 + n. With two stored attributes there are two fields and seven values.
        fields.append(SqlTableNames::toDbFieldName(name));
        insert.positional.append(simpleValue(*simple));
    }
    insert.sql = PsqlNodeStatements::insertNode(table, fields);
    // The callback also marks this write as a node insert: saveDocumentToStorage counts the writes
    // that have one.
    insert.done = [](bool stored) {
        if (stored)
            ++DocumentStoragePSQLCounters::nodeAdditions;
    };
    writes.push_back(std::move(insert));

    for (ServerAttributeVectorContainer* vector : vectors) {
        PsqlWritePipeline::Write write;
        // The throw leaves the writes collected so far in the caller's vector. addNodeToStorage
        // queues them before it passes the exception on, while saveDocumentToStorage queues
        // nothing, so the stored document stays unchanged.
        if (!vectorWrite(*vector, write))
            throw std::invalid_argument("No deserializer in DocumentStoragePSQL::setAttributeVector");
        writes.push_back(std::move(write));
    }
    for (const auto& [childName, child] : node->children())
        collectNodeWrites(child, node, writes);
}

void DocumentStoragePSQL::updateParent(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!node || !connected())
        return;
    const ServerNodeTypeDefinition* type = storedType(*node);
    if (!type || type->transient)
        return;
    // The parent is read from the node, not passed in, so the node must already have been moved in
    // memory when this is called. A node without a parent gets NULL.
    const std::shared_ptr<ServerNode> parent = node->parent();
    PsqlWritePipeline::Write write;
    write.sql = PsqlNodeStatements::updateParent(tableOf(node->type));
    write.named = {{QStringLiteral(":value"), parent ? psqlText(parent->guid) : QVariant(QVariant::String)},
                   {QStringLiteral(":id"), psqlText(node->guid)}};
    queue(std::move(write));
}

void DocumentStoragePSQL::deleteNode(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!node || !connected())
        return;
    // One statement, in order with the other writes: the subtree goes whole or stays whole.
    PsqlWritePipeline::Write write;
    write.sql = PsqlNodeStatements::deleteSubtree();
    // The id is enough here: the statement takes no table name, so the node's type is not looked
    // up and a node of an unknown type can be deleted too.
    write.named = {{QStringLiteral(":id"), psqlText(node->guid)}};
    queue(std::move(write));
}

PsqlWritePipeline::Write DocumentStoragePSQL::rootNodeWrite(const QByteArray& documentId, const QByteArray& rootId) const
{
    PsqlWritePipeline::Write write;
    write.sql = "UPDATE documents SET root_node_id = ? WHERE id = ?";
    // The values are bound by position, so the root id comes first, as in the SET part, and the
    // document id second.
    write.positional = {psqlText(rootId), psqlText(documentId)};
    return write;
}

void DocumentStoragePSQL::setDocumentRootNode(const std::shared_ptr<ServerDocument>& document,
                                              const std::shared_ptr<ServerNode>& root)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!document || !root || !connected())
        return;
    // An empty id would overwrite the stored root, and listing would then skip the document at the
    // next start. The old root id is kept instead.
    if (root->guid.isEmpty()) {
        Ferrow::Trace::error("BUG - DocumentStoragePSQL::setDocumentRootNode # New root node GUID is empty for "
                             "document %s (%s)",
                             document->id().constData(), qPrintable(document->name()));
        Ferrow::Trace::error("Root node type: %s, name: %s", root->type.constData(), root->name.constData());
        return;
    }
    queue(rootNodeWrite(document->id(), root->guid));
}

void DocumentStoragePSQL::setAttribute(const std::shared_ptr<ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!attribute)
        return;
    if (ServerAttributeSimple* simple = attribute->asSimpleAttribute())
        setAttributeSimple(*simple);
    else if (ServerAttributeVectorContainer* vector = attribute->asVectorContainerAttribute())
        setAttributeVector(vector);
    else {
        // Bound to a reference first so that typeid looks at the object itself and names its
        // actual class, not the type of the pointer.
        const ServerAttribute& unknown = *attribute;
        Ferrow::Trace::error("DocumentStoragePSQL::setAttribute # Unknown attribute type %s", typeid(unknown).name());
    }
}

void DocumentStoragePSQL::setAttributeSimple(ServerAttributeSimple& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    // An attribute without a value is skipped, so this call leaves the stored column as it was. To
    // store NULL the attribute must have a value whose serialized form is empty.
    if (!connected() || !attribute.hasValue() || !attribute.isPersistent())
        return;
    const std::optional<Column> column = columnOf(attribute);
    if (!column)
        return;
    PsqlWritePipeline::Write write;
    write.sql = PsqlNodeStatements::updateColumn(column->table, column->field);
    write.named = {{QStringLiteral(":value"), simpleValue(attribute)}, {QStringLiteral(":id"), psqlText(column->nodeId)}};
    queue(std::move(write));
}

bool DocumentStoragePSQL::vectorWrite(ServerAttributeVectorContainer& attribute, PsqlWritePipeline::Write& write) const
{
    // The reader is looked up before the column, so an element type that cannot be read is
    // reported even for an attribute that has no column.
    const Brisko::TypeRegistry::VariantReader read = m_typeRegistry.createVariantDeserializer(attribute.elementTypeId());
    if (!read)
        return false;
    const std::optional<Column> column = columnOf(attribute);
    // True with an empty statement means there is nothing to store, which is not an error;
    // setAttributeVector checks the statement before it queues the write.
    if (!column)
        return true;
    // The elements lie one after another in the serialized bundle and each read moves the reader
    // on, so they have to be read from the first to the last.
    const Brisko::BundleCore bundle(attribute.elements());
    Brisko::BundleReaderCore reader(bundle);
    QStringList elements;
    for (uint32_t i = 0; i < attribute.count(); ++i)
        elements.append(read(reader).toString());
    write.sql = PsqlNodeStatements::updateColumn(column->table, column->field);
    // The array is sent as one text literal that replaces the whole column value, whatever was
    // stored before.
    write.named = {{QStringLiteral(":value"), PsqlArrayText::literal(elements)},
                   {QStringLiteral(":id"), psqlText(column->nodeId)}};
    return true;
}

void DocumentStoragePSQL::setAttributeVector(ServerAttributeVectorContainer* attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!attribute || !connected())
        return;
    PsqlWritePipeline::Write write;
    if (!vectorWrite(*attribute, write))
        throw std::invalid_argument("No deserializer in DocumentStoragePSQL::setAttributeVector");
    if (!write.sql.isEmpty())
        queue(std::move(write));
}

void DocumentStoragePSQL::attributeVectorElementInsert(ServerAttributeVectorContainer* attribute, uint32_t index)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::optional<Column> column = attribute ? columnOf(*attribute) : std::nullopt;
    if (!column)
        return;
    // The new value is read from the attribute at index, so the element must already be in the
    // array in memory. Inserting x at index 1 of [a, b] therefore passes index 1 and count 3,
    // taken from [a, x, b].
    queue(
        elementWrite(PsqlNodeStatements::insertElement(column->table, column->field, index, attribute->count()),
                     attribute->elementAsVariant(index), column->nodeId, true));
}

void DocumentStoragePSQL::attributeVectorElementChange(ServerAttributeVectorContainer* attribute, uint32_t index)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::optional<Column> column = attribute ? columnOf(*attribute) : std::nullopt;
    if (!column)
        return;
    // Replacing an element keeps the array's length, so the statement needs the index but not the
    // count. The value is read from memory, which must hold the new one already.
    queue(elementWrite(PsqlNodeStatements::changeElement(column->table, column->field, index),
                                        attribute->elementAsVariant(index), column->nodeId, true));
}

void DocumentStoragePSQL::attributeVectorElementErase(ServerAttributeVectorContainer* attribute, uint32_t index)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::optional<Column> column = attribute ? columnOf(*attribute) : std::nullopt;
    if (!column)
        return;
    // The element may be gone from memory, so no value is read. The empty QVariant just fills the
    // parameter and is not bound.
    queue(
        elementWrite(PsqlNodeStatements::eraseElement(column->table, column->field, index, attribute->count()),
                     QVariant(), column->nodeId, false));
}

} // namespace Korrin
