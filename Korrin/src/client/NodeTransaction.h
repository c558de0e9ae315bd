#pragma once

#include "futures/Future.h"
#include "ostrel/AttributeT.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>

namespace Ostrel {
class Attribute;
}

namespace Korrin {

class DocumentConnection;
class Element;

// Records changes of one replica (node additions, deletions and moves, the document passwords they need) and commits them as
// one server transaction whose outcome arrives as a future. Recording never throws: the first failure is
// kept and makes the commit fail with its text. The future does not depend on this object, which may go
// once commit returned; a transaction that is not committed is rolled back. Main thread only.
class NodeTransaction
{
public:
    explicit NodeTransaction(DocumentConnection& documentConnection);
    ~NodeTransaction();
    NodeTransaction(const NodeTransaction&) = delete;
    NodeTransaction& operator=(const NodeTransaction&) = delete;

    // Introduces the element under parent with its subtree; an element the replica watches already is
    // introduced again with its subtree wherever it is.
    void addNode(Element& element, const Element& parent);
    void deleteNode(const Element& element);
    // Moves the element under the new parent (null: no host), introducing either first when it is new.
    void reparentNode(const Element& element, const Element* newParent);
    // The whole new content of a vector attribute of the replica: count elements, their bytes back to back.
    void setVectorAttributeValueImpl(const Ostrel::Attribute& target, QByteArray elements, uint32_t count);

    // Changes a scalar attribute of a watched node to value (introducing the attribute when the server does
    // not know it yet); the local attribute keeps its value until the server sends the change.
    template <typename T>
    void setAttributeValue(const Ostrel::AttributeT<T>& target, const T& value)
    {
        Ostrel::AttributeT<T> carrier(nullptr, QByteArray());
        carrier.setValue(value);
        setAttributeValueImpl(target, carrier);
    }
    // As above with the value held by another attribute of the same type.
    void setAttributeValueImpl(const Ostrel::Attribute& target, Ostrel::Attribute& value);

    // Replaces an earlier password of the same document.
    void useDocumentPassword(const QByteArray& documentId, const QString& password);
    // Adds the passwords of documents that have none yet.
    void useDocumentPasswords(QHash<QByteArray, QString> passwords);

    Futures::Future<Futures::Unit> commit();

    // The first failure's text; empty while all is well.
    const QString& errorText() const;

private:
    struct D;
    std::unique_ptr<D> d;
};

} // namespace Korrin
