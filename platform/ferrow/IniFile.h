#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>
#include <vector>

namespace Ferrow {

// An INI file held in memory; keys are "section/key". Keys before any header (and those of
// [General]) are addressed by their bare name, as QSettings does. Values read from a file arrive as
// text. Reader: ';'/'#' comment lines, ';' starts a comment after an unquoted value, blanks trimmed,
// "quoted" values literal with \" \\ \n unescaped. Writer: sections in first-seen order, keys in
// insertion order, quotes where needed, true/false, C-locale numbers, atomic replace of the file.
class IniFile {
public:
    IniFile() = default;

    // Replaces the content; false (content left empty) on a malformed line.
    bool parse(const QByteArray& content);
    // False when the file cannot be read or is malformed.
    bool parseFile(const QString& path);

    // Invalid QVariant when the key is absent.
    QVariant value(const QString& key) const;
    QVariant value(const QString& key, const QVariant& defaultValue) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Every key in insertion order.
    QStringList keys() const;
    bool isEmpty() const { return m_entries.empty(); }
    void clear() { m_entries.clear(); }

    QByteArray write() const;
    bool writeToFile(const QString& path) const;

private:
    using Entry = std::pair<QString, QVariant>;
    std::vector<Entry>::const_iterator find(const QString& key) const;

    std::vector<Entry> m_entries;
};

} // namespace Ferrow
