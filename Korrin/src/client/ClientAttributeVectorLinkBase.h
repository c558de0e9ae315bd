#pragma once

#include <QByteArray>

namespace Ostrel {
class Attribute;
}

namespace Korrin {

// The typed half of a vector attribute monitor: applies the server's element changes to the vector and
// turns the vector's local changes into the replica's vector messages. One per watched vector attribute,
// owned by its AttributeMonitorVectorContainer. Element bytes are the elements as they lie in memory, back
// to back. Main thread only.
class ClientAttributeVectorLinkBase
{
public:
    virtual ~ClientAttributeVectorLinkBase() = default;

    // Forgets the attribute, which is being destroyed.
    virtual void attributeDeleted() = 0;
    // The whole vector: every element's bytes back to back, and their number.
    virtual void getValues(QByteArray& bytes, unsigned int& count) = 0;
    // Starts watching the attribute, which must be the vector container of the link's element type.
    virtual void monitor(Ostrel::Attribute* attribute) = 0;
    // The four server changes; none is sent back. Short element bytes throw std::out_of_range and change
    // nothing; an index out of range is logged and changes nothing.
    virtual void receiveElementInsert(int index, const QByteArray& bytes) = 0;
    virtual void receiveElementChange(int index, const QByteArray& bytes) = 0;
    virtual void receiveSet(const QByteArray& bytes, unsigned int count) = 0;
    virtual void receiveElementErase(int index) = 0;
};

} // namespace Korrin
