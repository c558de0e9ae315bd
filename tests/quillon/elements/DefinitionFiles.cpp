/*
 * Parses the server's SQL definition files into node types and compares live elements with them.
 * Two function-local statics each hold one parsed document type for the rest of the process, and
 * the name list and the comparisons read from these. A comparison walks both ways: first from the
 * element's attributes to the definition, then from the definition back to the names seen on the
 * element. Disagreements come back as lines of text, so a test can expect an empty list and print
 * what differs when it fails.
 */
#include "DefinitionFiles.h"

#include "quillon/elements/AssetFile.h"

#include "client/Element.h"
#include "documents/ServerNodeTypeParserPSQL.h"

#include "brisko/TypeRegistry.h"
#include "ostrel/Node.h"

#include <QSet>

#include <stdexcept>

namespace CanvasTest {

namespace {

Korrin::ServerDocumentNodeTypes parsedTypes(const QByteArray& documentType)
{
    Korrin::ServerDocumentNodeTypes parsed(documentType);
    const QString path = QStringLiteral(BREVIA_DATA_DIR "/BreviaAssets/server/%1.sql").arg(QString::fromUtf8(documentType));
    // Throwing leaves the caller's static uninitialised, so the next call parses the file again
    // instead of finding half-read types.
    if (!Korrin::ServerNodeTypeParserPSQL::parse(parsed, path))
        throw std::runtime_error("the definition file of " + documentType.toStdString() + " does not parse");
    return parsed;
}

} // namespace

const Korrin::ServerDocumentNodeTypes& DefinitionFiles::canvasTypes()
{
    static const Korrin::ServerDocumentNodeTypes types = parsedTypes("qv-brevia");
    return types;
}

const Korrin::ServerDocumentNodeTypes& DefinitionFiles::serverIndexTypes()
{
    static const Korrin::ServerDocumentNodeTypes types = parsedTypes("server-index");
    return types;
}

QList<QByteArray> DefinitionFiles::breviaTypeNames()
{
    QList<QByteArray> names;
    for (const QByteArray& name : canvasTypes().typeNames()) {
        if (name.startsWith("brevia_"))
            names.append(name);
    }
    return names;
}

QStringList DefinitionFiles::differences(const Ostrel::Node& element, const QByteArray& typeName,
                                         const QList<QByteArray>& absent)
{
    // With nothing undeclared, each synchronised attribute of the element has to be in the canvas
    // definition.
    return differences(canvasTypes(), element, typeName, absent, {});
}

QStringList DefinitionFiles::differences(const Korrin::ServerDocumentNodeTypes& types, const Ostrel::Node& element,
                                         const QByteArray& typeName, const QList<QByteArray>& absent,
                                         const QList<QByteArray>& undeclared)
{
    const Korrin::ServerNodeTypeDefinition* definition = types.findType(typeName);
    // An unknown type gives this single line, since there is nothing to compare attribute by
    // attribute.
    if (!definition)
        return {QStringLiteral("no node type %1").arg(QString::fromUtf8(typeName))};
    // The client's registry, with the data model's asset attribute in the form of the platform's.
    static const Brisko::TypeRegistry registry = [] {
        Brisko::TypeRegistry types;
        Quillon::AssetFile::registerType(types);
        return types;
    }();
    QStringList lines;
    QSet<QByteArray> seen;
    for (const Ostrel::Attribute* attribute : element.attributes()) {
        const QByteArray& name = attribute->name();
        // What the client document keeps to itself: child elements, tuple components, local values.
        if (dynamic_cast<const Korrin::Element*>(attribute) || attribute->ownerShorthand() || name == "id"
            || name.startsWith(".local") || undeclared.contains(name))
            continue;
        // Noted before the checks, so an attribute of the wrong type is reported once and not
        // again as lacking. The attributes skipped above never get here; a definition that
        // declares one of them reports it as lacking unless absent names it.
        seen.insert(name);
        const uint32_t typeId = registry.createSerializer(attribute).typeId;
        // The name is looked up first to tell a missing attribute from one whose type id the
        // definition refuses.
        if (definition->indexOfAttribute(name) < 0)
            lines << QStringLiteral("%1: \"%2\" is not defined").arg(QString::fromUtf8(typeName), QString::fromUtf8(name));
        else if (!definition->attributeTypeDefinition(name, typeId))
            lines << QStringLiteral("%1: \"%2\" has type id %3, which the definition does not take")
                         .arg(QString::fromUtf8(typeName), QString::fromUtf8(name))
                         .arg(typeId);
    }
    for (const Korrin::ServerAttributeTypeDefinition& defined : definition->attributes) {
        if (!seen.contains(defined.name) && !absent.contains(defined.name))
            lines << QStringLiteral("%1: the element lacks \"%2\"").arg(QString::fromUtf8(typeName),
                                                                       QString::fromUtf8(defined.name));
    }
    return lines;
}

} // namespace CanvasTest
