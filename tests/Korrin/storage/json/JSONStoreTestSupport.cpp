/*
 * Builds the fixtures for tests of the JSON node store and turns trees and files into values that
 * can be compared. The node types exist twice, as objects from testNodeTypes() and as SQL text
 * from writeTestDefinitions(), and a change to one has to be made in the other. Attribute values
 * are written by Brisko's serializers and not by hand. describeTree() flattens a tree into lines,
 * so a failed comparison points at the node or attribute that differs.
 */
#include "JSONStoreTestSupport.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "ostrel/AttributeT.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Korrin;

namespace JSONStoreTest {

namespace {

ServerAttributeTypeDefinition attribute(const QByteArray& name, uint32_t typeId)
{
    ServerAttributeTypeDefinition definition;
    definition.name = name;
    definition.typeId = typeId;
    return definition;
}

ServerNodeTypeDefinition nodeType(const QByteArray& name, std::initializer_list<ServerAttributeTypeDefinition> attributes)
{
    ServerNodeTypeDefinition definition;
    definition.name = name;
    for (const auto& a : attributes)
        definition.addAttribute(a);
    return definition;
}

// Recurses depth first into one shared list. Paths grow from the names under which a parent holds
// its children: below a root "n", the child "a" becomes "n/a" and its attribute "points" starts
// with "n/a.points".
void describe(const ServerNode& node, const QByteArray& path, QList<QByteArray>& lines)
{
    lines.append(path + ' ' + node.type + ' ' + node.guid);
    for (const auto& [name, attribute] : node.attributes()) {
        const ServerAttributeSimple* simple = attribute->asSimpleAttribute();
        const ServerAttributeVectorContainer* vector = attribute->asVectorContainerAttribute();
        // Every attribute has to be one of the two kinds, as vector is used whenever simple is
        // null. The count is written beside the hex, so vectors with equal bytes but different
        // counts still differ.
        const QByteArray value = simple ? "simple " + simple->serializedValue().toHex()
                                        : "vector " + QByteArray::number(vector->count()) + ' ' + vector->elements().toHex();
        lines.append(path + '.' + name + ' ' + QByteArray::number(attribute->typeId()) + ' ' + value);
    }
    for (const auto& [name, child] : node.children())
        describe(*child, path + '/' + name, lines);
}

} // namespace

QList<QByteArray> describeTree(const std::shared_ptr<ServerNode>& root)
{
    QList<QByteArray> lines;
    // A null root gives an empty list, which no real tree does, since each node adds a line.
    if (root)
        describe(*root, root->name, lines);
    return lines;
}

std::shared_ptr<ServerDocumentNodeTypes> testNodeTypes()
{
    using namespace Brisko::ValueTypeId;
    auto types = std::make_shared<ServerDocumentNodeTypes>("json-test");
    types->addType(nodeType("root", {attribute("title", Text)}));
    // Both array attributes carry the 0x1000000 bit on top of their element type.
    types->addType(nodeType("note", {attribute("text", Text), attribute("image", Asset),
                                     attribute("gallery", Asset | 0x1000000), attribute("points", Float | 0x1000000)}));
    types->addType(nodeType("group", {attribute("label", Text)}));
    return types;
}

bool writeTestDefinitions(const QString& directory)
{
    QFile file(directory + QStringLiteral("/json-test.sql"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("CREATE TABLE nodes (\n) INHERITS (nodes);\n"
               "CREATE TABLE roots (\n  title text\n) INHERITS (nodes);\n"
               "CREATE TABLE notes (\n  text text,\n  image asset,\n  points real[]\n) INHERITS (nodes);\n"
               "CREATE TABLE groups (\n  label text\n) INHERITS (nodes);\n");
    return true;
}

QByteArray textValue(const QString& text)
{
    Brisko::TypeRegistry registry;
    Ostrel::AttributeT<QString> attribute(nullptr, "v", text);
    const auto serializer = registry.createSerializer(&attribute);
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    serializer.write(writer);
    return bundle.bytes();
}

QByteArray assetValue(const QByteArray& hash)
{
    // The hash is raw bytes, not hex: the bytes 0A FF are stored as the text "0aff".
    return textValue(QString::fromLatin1(hash.toHex()));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT_TRUE returns from this function only, so the calling test runs on after a failure
    // unless it checks for one.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a marker, so it is not mistaken for an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace JSONStoreTest
