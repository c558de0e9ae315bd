#pragma once

#include "ostrel/AttributeContainerBase.h"

#include "ferrow/ColorPMA.h"
#include "glenmar/BezierNode.h"
#include "zephrin/Vector2T.h"

#include <QByteArray>

#include <vector>

namespace Ostrel {

// An attribute that holds an ordered list of elements of T, with no layers and no transitions. Besides the
// whole list being replaced (REPLACED) it reports inserted, erased and changed elements with their
// positions, so that the synchronisation can send single elements. storage() gives direct access for
// code that changes the list itself and then sends the matching event.
// Text form: the element texts joined by ", "; archive form: one child element per element. Element
// texts: integers in decimal, floats with six significant digits, colours and Bezier nodes as their
// components separated by spaces. Reading never fails: what is not a number reads as 0.
// Positions given to insertAt, eraseAt and setAt must lie inside the list (insertAt also takes the end);
// they are not checked. Belongs to the thread that owns its host; no locks.
template <typename T>
class AttributeVectorContainer : public AttributeContainerBase
{
public:
    using ElementType = T;

    AttributeVectorContainer(Node* host, QByteArray name) : AttributeContainerBase(host, std::move(name)) {}
    // The listeners learn of the destruction first, while the list is still whole.
    ~AttributeVectorContainer() override { sendEvent(AttributeEvent::DESTROYED, 0); }

    // "vector:" and the element type's name.
    QByteArray type() const override;
    // The element texts in order, joined by ", "; the layer is not looked at.
    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    // An element named after the attribute ("AttributeVectorContainer" without a name) with one child per
    // element, tagged with the element type's tag; the archive's layer options are not consulted.
    ArchiveElement serialize(Archive& archive) const override;
    // Appends one element per child, whatever its tag, after emptying the list when replaceOnDeserialize
    // is set; sends REPLACED once unless the list was and stays empty. Always true.
    bool deserialize(const ArchiveElement& element) override;

    // Set at construction; every container of the system keeps it set.
    bool replaceOnDeserialize() const { return m_replaceOnDeserialize; }
    void setReplaceOnDeserialize(bool replace) { m_replaceOnDeserialize = replace; }

    int size() const { return int(m_values.size()); }
    bool isEmpty() const { return m_values.empty(); }
    const T& at(int position) const { return m_values[size_t(position)]; }
    const std::vector<T>& values() const { return m_values; }
    std::vector<T>& storage() { return m_values; }

    // Sends REPLACED unless an empty list is replaced by an empty one.
    void replaceAll(std::vector<T> values);
    // Inserts before position (size() appends) and sends INSERTED with it.
    void insertAt(int position, const T& value);
    // Removes the element, the later ones move down; sends ERASED with its position.
    void eraseAt(int position);
    // Stores and sends CHANGED only when the value differs from the stored element (the type's ==).
    void setAt(int position, const T& value);

private:
    std::vector<T> m_values;
    bool m_replaceOnDeserialize = true;
};

template <typename T>
void AttributeVectorContainer<T>::replaceAll(std::vector<T> values)
{
    const bool announce = !m_values.empty() || !values.empty();
    m_values = std::move(values);
    if (announce)
        sendEvent(AttributeEvent::REPLACED, 0);
}

template <typename T>
void AttributeVectorContainer<T>::insertAt(int position, const T& value)
{
    m_values.insert(m_values.begin() + position, value);
    sendEvent(AttributeEvent::INSERTED, position);
}

template <typename T>
void AttributeVectorContainer<T>::eraseAt(int position)
{
    m_values.erase(m_values.begin() + position);
    sendEvent(AttributeEvent::ERASED, position);
}

template <typename T>
void AttributeVectorContainer<T>::setAt(int position, const T& value)
{
    T& stored = m_values[size_t(position)];
    if (stored == value)
        return;
    stored = value;
    sendEvent(AttributeEvent::CHANGED, position);
}

// The element types the system uses; their code is compiled once, in AttributeVectorContainer.cpp.
extern template class AttributeVectorContainer<float>;
extern template class AttributeVectorContainer<int>;
extern template class AttributeVectorContainer<long>;
extern template class AttributeVectorContainer<Zephrin::Vector2T<float>>;
extern template class AttributeVectorContainer<Ferrow::ColorPMA>;
extern template class AttributeVectorContainer<Glenmar::BezierNode>;

} // namespace Ostrel
