/*
 * Looks up element classes by type name and type names by run-time class in the base class's two
 * tables, which the constructor starts off with three entries. Attribute groups sit in a separate
 * map, so a type name can have groups without having a creator.
 */
#include "client/ElementFactory.h"

#include "client/AssetContainer.h"
#include "client/AssetNode.h"
#include "client/AttributeGroups.h"

#include <typeindex>

namespace Korrin {

ElementFactory::ElementFactory()
{
    addFactory<Element>("node");
    addFactory<AssetContainer>("asset_container");
    addFactory<AssetNode>("asset_node");
}

ElementFactory::~ElementFactory() = default;

Element* ElementFactory::createElement(const QByteArray& typeName) const
{
    const auto it = creators().find(typeName);
    return it == creators().end() ? nullptr : it->second();
}

Element* ElementFactory::createTransientRoot() const
{
    return m_transientRootCreator ? m_transientRootCreator() : nullptr;
}

QByteArray ElementFactory::typeNameOf(const Element& element) const
{
    // typeid gives the exact run-time class, so an unregistered subclass yields an empty name, not
    // that of its base.
    const auto it = typeKeys().find(std::type_index(typeid(element)));
    return it == typeKeys().end() ? QByteArray() : it->second;
}

void ElementFactory::setAttributeGroups(const QByteArray& typeName, std::shared_ptr<AttributeGroups> groups)
{
    m_attributeGroups[typeName] = std::move(groups);
}

std::shared_ptr<AttributeGroups> ElementFactory::findAttributeGroupsForType(const QByteArray& typeName) const
{
    const auto it = m_attributeGroups.find(typeName);
    return it == m_attributeGroups.end() ? nullptr : it->second;
}

} // namespace Korrin
