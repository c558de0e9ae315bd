/*
 * Keeps archive elements as handles to shared data and renders a tree of them as XML. A change
 * made through one handle shows in every copy, including the one stored in a parent's child list.
 * Null handles answer reads with empty values and drop writes. Rendering walks the tree depth
 * first through the same public accessors that callers use.
 */
#include "ostrel/ArchiveElement.h"

#include "ostrel/ArchiveIterator.h"

#include <QXmlStreamWriter>

#include <algorithm>

namespace Ostrel {

struct ArchiveElement::Data
{
    QString tag;
    QString name;
    // Tells an empty name from one never set: after setName with an empty string the XML still
    // carries the name attribute.
    bool hasName = false;
    QString text;
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<ArchiveElement> children;
};

namespace {

// The order matters: the stream writer accepts attributes only directly after the start tag,
// before text or children. Text goes ahead of all children, and the recursion is as deep as the
// tree.
void writeElement(QXmlStreamWriter& writer, const ArchiveElement& element)
{
    writer.writeStartElement(element.tag());
    if (element.hasName())
        writer.writeAttribute(QStringLiteral("name"), element.name());
    for (const auto& [key, value] : element.attributes())
        writer.writeAttribute(key, value);
    if (!element.get().isEmpty())
        writer.writeCharacters(element.get());
    ArchiveIterator it = element.children();
    while (it.hasNext())
        writeElement(writer, it.next());
    writer.writeEndElement();
}

} // namespace

// Gives a non-null element even for an empty tag; Archive::createElement is what turns an empty
// tag into a null one.
ArchiveElement::ArchiveElement(const QString& tag) : m_data(std::make_shared<Data>())
{
    m_data->tag = tag;
}

QString ArchiveElement::tag() const
{
    return m_data ? m_data->tag : QString();
}

void ArchiveElement::set(const QString& text)
{
    if (m_data)
        m_data->text = text;
}

QString ArchiveElement::get() const
{
    return m_data ? m_data->text : QString();
}

void ArchiveElement::setName(const QString& name)
{
    if (!m_data)
        return;
    m_data->name = name;
    m_data->hasName = true;
}

QString ArchiveElement::name() const
{
    return m_data ? m_data->name : QString();
}

bool ArchiveElement::hasName() const
{
    return m_data && m_data->hasName;
}

void ArchiveElement::add(const QString& name, const QString& value)
{
    if (!m_data)
        return;
    auto& attributes = m_data->attributes;
    // A replaced attribute keeps its place: adding a=1, b=2, a=3 leaves a=3, b=2.
    auto it = std::find_if(attributes.begin(), attributes.end(), [&name](const auto& a) { return a.first == name; });
    if (it != attributes.end())
        it->second = value;
    else
        attributes.emplace_back(name, value);
}

void ArchiveElement::add(const ArchiveElement& child)
{
    // An element inside itself would make writeElement recurse without end. Duplicates are not
    // filtered, so a child added twice is written twice.
    if (m_data && !child.isNull() && child != *this)
        m_data->children.push_back(child);
}

// An absent attribute and an empty one both read as empty; hasAttribute tells them apart.
QString ArchiveElement::attribute(const QString& name) const
{
    if (!m_data)
        return {};
    for (const auto& [key, value] : m_data->attributes) {
        if (key == name)
            return value;
    }
    return {};
}

bool ArchiveElement::hasAttribute(const QString& name) const
{
    if (!m_data)
        return false;
    return std::any_of(m_data->attributes.begin(), m_data->attributes.end(),
                       [&name](const auto& a) { return a.first == name; });
}

// The reference points into the shared data, so it must not outlive the element. Null handles
// share one static empty list.
const std::vector<std::pair<QString, QString>>& ArchiveElement::attributes() const
{
    static const std::vector<std::pair<QString, QString>> none;
    return m_data ? m_data->attributes : none;
}

ArchiveIterator ArchiveElement::children() const
{
    return ArchiveIterator(*this);
}

int ArchiveElement::childCount() const
{
    return m_data ? static_cast<int>(m_data->children.size()) : 0;
}

ArchiveElement ArchiveElement::child(int index) const
{
    if (!m_data || index < 0 || index >= childCount())
        return {};
    return m_data->children[static_cast<size_t>(index)];
}

QString ArchiveElement::toXml() const
{
    if (!m_data)
        return {};
    QString xml;
    // No document start is written, so the output begins with the element's own tag, without an
    // XML declaration.
    QXmlStreamWriter writer(&xml);
    writeElement(writer, *this);
    return xml;
}

} // namespace Ostrel
