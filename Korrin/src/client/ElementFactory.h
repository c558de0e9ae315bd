#pragma once

#include "client/Element.h"
#include "protocol/ObjectFactoryT.h"

#include <QByteArray>

#include <functional>
#include <map>
#include <memory>

namespace Korrin {

class AttributeGroups;

// Maps the element type names of one document type to element classes and back, and knows the class of
// the document's transient root. Filled once before the first document of its type opens, then only read.
class ElementFactory : public ObjectFactoryT<QByteArray, Element>
{
public:
    ElementFactory();
    ~ElementFactory();

    // Registers T under name when the name is new, else only records name as T's type name; in both
    // cases the transient root becomes a new T.
    template <typename T>
    void setTransientRoot(const QByteArray& name)
    {
        if (!contains(name))
            addFactory<T>(name);
        else
            setTypeName(std::type_index(typeid(T)), name);
        m_transientRootCreator = [] { return static_cast<Element*>(new T()); };
    }

    // A new element of the class registered under the type name (owned by the caller), or null when there is
    // none; an empty creator throws std::bad_function_call.
    Element* createElement(const QByteArray& typeName) const;
    // A new transient root (owned by the caller), or null when none was set.
    Element* createTransientRoot() const;
    // The type name of the element's run-time class, or empty when it is not registered.
    QByteArray typeNameOf(const Element& element) const;

    // The lock groups and unsynchronised attributes of a type name; several types may share one object.
    void setAttributeGroups(const QByteArray& typeName, std::shared_ptr<AttributeGroups> groups);
    std::shared_ptr<AttributeGroups> findAttributeGroupsForType(const QByteArray& typeName) const;

private:
    std::function<Element*()> m_transientRootCreator;
    std::map<QByteArray, std::shared_ptr<AttributeGroups>> m_attributeGroups;
};

} // namespace Korrin
