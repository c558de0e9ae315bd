#pragma once

#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace Ostrel {

class ArchiveIterator;

// A handle to one element of an in-memory archive: a tag, an optional name, a text, string attributes
// in insertion order and child elements. Copies share the element; a default-constructed handle is null
// and ignores every change.
class ArchiveElement
{
public:
    ArchiveElement() = default;
    explicit ArchiveElement(const QString& tag);

    bool isNull() const { return !m_data; }
    QString tag() const;

    void set(const QString& text);
    QString get() const;

    void setName(const QString& name);
    QString name() const;
    bool hasName() const;

    // Adds (or replaces) the string attribute name.
    void add(const QString& name, const QString& value);
    // Appends a child element; a null child is ignored.
    void add(const ArchiveElement& child);

    QString attribute(const QString& name) const;
    bool hasAttribute(const QString& name) const;
    const std::vector<std::pair<QString, QString>>& attributes() const;

    ArchiveIterator children() const;
    int childCount() const;
    ArchiveElement child(int index) const;

    // Renders the element and its children as XML: <tag name=".." attr="..">text<child/></tag>.
    QString toXml() const;

    // Same element, not equal content.
    friend bool operator==(const ArchiveElement& a, const ArchiveElement& b) { return a.m_data == b.m_data; }
    friend bool operator!=(const ArchiveElement& a, const ArchiveElement& b) { return !(a == b); }

private:
    struct Data;
    std::shared_ptr<Data> m_data;
};

} // namespace Ostrel
