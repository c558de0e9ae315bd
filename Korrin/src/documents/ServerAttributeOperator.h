#pragma once

#include <memory>

namespace Korrin {

class ServerAttribute;
class ServerAttributeSimple;

// A hook of the data model on one attribute's value changes; the defaults do nothing.
class ServerAttributeOperator
{
public:
    virtual ~ServerAttributeOperator() = default;
    virtual void addedToAttribute(ServerAttribute& attribute) { (void)attribute; }
    virtual void valueSetSimple(ServerAttributeSimple& attribute) { (void)attribute; }
};

} // namespace Korrin
