/*
 * Gives a list-valued attribute its text form and its archive form. Both directions go through one
 * small converter per element type, so the container code never deals with number formats itself.
 * Writing makes a parent element with one child per value, in list order; reading walks the
 * children in that same order and announces the result with a single event once the list is
 * complete.
 */
#include "ostrel/AttributeVectorContainer.h"

#include "ferrow/StringUtils.h"
#include "ferrow/ValueTexts.h"
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/ArchiveIterator.h"
#include "ostrel/Serializer.h"

#include <QStringList>

#include <string>
#include <typeinfo>

namespace Ostrel {

namespace {

// The text of one element, and the element read from a text.
template <typename T>
struct ElementText;

template <>
struct ElementText<float>
{
    static QString write(float v) { return Ferrow::StringUtils::toString(v); }
    static float read(const QString& text) { return text.toFloat(); }
};

template <>
struct ElementText<int>
{
    static QString write(int v) { return Ferrow::StringUtils::toString(v); }
    static int read(const QString& text) { return text.toInt(nullptr, 10); }
};

template <>
struct ElementText<long>
{
    static QString write(long v) { return Ferrow::StringUtils::toString(v); }
    static long read(const QString& text) { return text.toLong(nullptr, 10); }
};

template <>
struct ElementText<Zephrin::Vector2T<float>>
{
    static QString write(const Zephrin::Vector2T<float>& v) { return Ferrow::StringUtils::toString(v); }
    static Zephrin::Vector2T<float> read(const QString& text)
    {
        return Ferrow::StringUtils::fromString<Zephrin::Vector2T<float>>(text.toUtf8());
    }
};

// Colours and Bezier nodes are read from the text's characters narrowed to bytes: a character outside
// ASCII is never part of a number, so it becomes a byte that is not one either. Strokes hold tens of
// thousands of nodes, so this skips the UTF-8 conversion and its allocation.
const char* narrowed(const QString& text, std::string& buffer)
{
    // One byte per UTF-16 unit, so the length matches the text. The returned pointer refers to the
    // caller's buffer and holds only until that buffer is resized or destroyed.
    buffer.resize(size_t(text.size()));
    const QChar* in = text.constData();
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = in[i].unicode();
        buffer[size_t(i)] = c < 0x80 ? char(c) : '\x7f';
    }
    return buffer.data();
}

template <>
struct ElementText<Ferrow::ColorPMA>
{
    static QString write(const Ferrow::ColorPMA& v) { return Ferrow::StringUtils::toString(v); }
    static Ferrow::ColorPMA read(const QString& text)
    {
        std::string buffer;
        const char* bytes = narrowed(text, buffer);
        return Ferrow::StringUtils::colorPMAFromText(bytes, bytes + buffer.size());
    }
};

template <>
struct ElementText<Glenmar::BezierNode>
{
    static QString write(const Glenmar::BezierNode& v) { return Ferrow::StringUtils::toString(v); }
    static Glenmar::BezierNode read(const QString& text)
    {
        // Kept per thread so that its capacity is reused from node to node. The bytes must be
        // parsed before the next read on the same thread, which overwrites them.
        thread_local std::string buffer;
        const char* bytes = narrowed(text, buffer);
        return Ferrow::StringUtils::bezierNodeFromText(bytes, bytes + buffer.size());
    }
};

} // namespace

template <typename T>
QByteArray AttributeVectorContainer<T>::type() const
{
    return QByteArrayLiteral("vector:") + Ferrow::StringUtils::demangle(typeid(T));
}

// The layer is not looked at, since there is one list of values. The values 1, 2 and 3 give "1, 2,
// 3"; an empty list gives an empty text.
template <typename T>
QString AttributeVectorContainer<T>::asString(bool* ok, Layer) const
{
    if (ok)
        *ok = true;
    QStringList texts;
    texts.reserve(int(m_values.size()));
    for (const T& value : m_values)
        texts.append(ElementText<T>::write(value));
    return texts.join(QStringLiteral(", "));
}

template <typename T>
ArchiveElement AttributeVectorContainer<T>::serialize(Archive& archive) const
{
    // An unnamed attribute still needs a tag, so it falls back to a fixed one.
    const QString tag = name().isEmpty() ? QStringLiteral("AttributeVectorContainer") : QString::fromUtf8(name());
    ArchiveElement element = archive.createElement(tag);
    const QString childTag = Serializer::tagName(typeid(T));
    for (const T& value : m_values) {
        ArchiveElement child = archive.createElement(childTag);
        child.set(ElementText<T>::write(value));
        if (!child.isNull())
            element.add(child);
    }
    return element;
}

template <typename T>
bool AttributeVectorContainer<T>::deserialize(const ArchiveElement& element)
{
    // Taken before the list may be cleared. When three values are replaced by an element without
    // children, the list ends up empty, and only this flag still tells that listeners must be
    // notified.
    const bool wasEmpty = m_values.empty();
    if (m_replaceOnDeserialize)
        m_values.clear();
    // When not replacing, the old values stay in front: three kept values and two children make
    // five.
    m_values.reserve(m_values.size() + size_t(element.childCount()));
    ArchiveIterator children = element.children();
    // Child tags are not checked, so each child adds one value. For the plain number types, text
    // that is not a number adds 0.
    while (children.hasNext())
        m_values.push_back(ElementText<T>::read(children.next().get()));
    if (!wasEmpty || !m_values.empty())
        sendEvent(AttributeEvent::REPLACED, 0);
    return true;
}

// The member templates are defined in this source file, so an element type links only if it is
// instantiated here, and it compiles only with its own ElementText specialisation.
template class AttributeVectorContainer<float>;
template class AttributeVectorContainer<int>;
template class AttributeVectorContainer<long>;
template class AttributeVectorContainer<Zephrin::Vector2T<float>>;
template class AttributeVectorContainer<Ferrow::ColorPMA>;
template class AttributeVectorContainer<Glenmar::BezierNode>;

} // namespace Ostrel
