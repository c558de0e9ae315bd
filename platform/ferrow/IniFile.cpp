/*
 * Parses INI text into a flat, ordered list of key and value pairs and writes such a list back.
 * Lookups and changes go through find(), a linear, case-sensitive search, so a key occurs at most
 * once and keeps the place where it was first set. The section exists only as the part of the key
 * before the first slash: parse joins it on, and write splits it off again to group the lines.
 * quoted() and unquote() mirror each other, so text that needs quotes survives the round trip.
 */
#include "ferrow/IniFile.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>

namespace Ferrow {

namespace {

const QString& generalSection()
{
    static const QString name = QStringLiteral("General");
    return name;
}

// Reads a double-quoted value starting at text[0]; false when the closing quote is missing.
bool unquote(const QString& text, QString& out)
{
    out.clear();
    for (int i = 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"'))
            return true; // anything after the closing quote is ignored
        // A backslash at the very end has nothing to escape; it is taken literally, and the value
        // then fails for want of a closing quote.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            // An unknown escape keeps its backslash, so \t stays two characters.
            const QChar next = text[++i];
            if (next == QLatin1Char('n'))
                out += QLatin1Char('\n');
            else if (next == QLatin1Char('"') || next == QLatin1Char('\\'))
                out += next;
            else
                out += c, out += next;
            continue;
        }
        out += c;
    }
    return false;
}

bool needsQuotes(const QString& text)
{
    // The reader trims unquoted values, so outer blanks would be lost without quotes.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return true;
    // Among these, ';' would start a comment when read back, a leading '"' would open a quoted
    // value, and a newline would end the entry.
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return QStringLiteral(",;=\"\\\n\r#[").contains(c);
    });
}

QString quoted(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\'), out += c;
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

QString valueText(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
        // The shortest form that reads back as the same double: 0.1 is written as 0.1, not with 17
        // digits.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Float:
        return QString::number(double(value.toFloat()), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QUrl:
        return value.toUrl().toString();
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return value.toString(); // integers print in the C locale
    }
}

void splitKey(const QString& key, QString& section, QString& name)
{
    // Only the first slash separates: "a/b/c" is the name "b/c" in section "a", and parse joins
    // the two to the same key again.
    const int slash = key.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        section = generalSection();
        name = key;
    } else {
        section = key.left(slash);
        name = key.mid(slash + 1);
    }
}

} // namespace

bool IniFile::parse(const QByteArray& content)
{
    m_entries.clear();
    // Empty stands for both no header yet and [General], so the keys of either are stored under
    // their bare name.
    QString section;
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    for (const QString& rawLine : lines) {
        // Trimming also drops the carriage return that a CRLF file leaves at the end of each line.
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                // Entries already read are dropped at each failure, so a caller never sees half a
                // file.
                m_entries.clear();
                return false;
            }
            section = line.mid(1, line.size() - 2).trimmed();
            if (section == generalSection())
                section.clear();
            continue;
        }
        // The first '=' separates, so the value may contain more of them: "a=b=c" gives the key
        // "a" and the value "b=c".
        const int eq = line.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? QString() : line.left(eq).trimmed();
        // Catches both a line without '=' and one with nothing before it.
        if (key.isEmpty()) {
            m_entries.clear();
            return false;
        }
        QString valueText = line.mid(eq + 1).trimmed();
        QString value;
        if (valueText.startsWith(QLatin1Char('"'))) {
            if (!unquote(valueText, value)) {
                m_entries.clear();
                return false;
            }
        } else {
            // Only ';' ends an unquoted value: "1 ; note" gives "1", while "1 # note" is kept
            // whole.
            const int comment = valueText.indexOf(QLatin1Char(';'));
            value = (comment < 0 ? valueText : valueText.left(comment)).trimmed();
        }
        // Going through setValue means that a repeated key takes its last value but keeps its
        // first position.
        setValue(section.isEmpty() ? key : section + QLatin1Char('/') + key, value);
    }
    return true;
}

bool IniFile::parseFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Content from an earlier parse must not outlive a failed open.
        m_entries.clear();
        return false;
    }
    return parse(file.readAll());
}

std::vector<IniFile::Entry>::const_iterator IniFile::find(const QString& key) const
{
    return std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
}

QVariant IniFile::value(const QString& key) const
{
    const auto it = find(key);
    return it == m_entries.end() ? QVariant() : it->second;
}

QVariant IniFile::value(const QString& key, const QVariant& defaultValue) const
{
    const auto it = find(key);
    // The default stands in only for an absent key; a stored empty value is returned as it is.
    return it == m_entries.end() ? defaultValue : it->second;
}

bool IniFile::contains(const QString& key) const
{
    return find(key) != m_entries.end();
}

void IniFile::setValue(const QString& key, const QVariant& value)
{
    const auto it = find(key);
    // find() yields a const iterator, so an existing entry is changed through its index.
    if (it == m_entries.end())
        m_entries.emplace_back(key, value);
    else
        m_entries[size_t(it - m_entries.begin())].second = value;
}

void IniFile::remove(const QString& key)
{
    const auto it = find(key);
    if (it != m_entries.end())
        m_entries.erase(it);
}

QStringList IniFile::keys() const
{
    QStringList out;
    for (const Entry& e : m_entries)
        out << e.first;
    return out;
}

QByteArray IniFile::write() const
{
    // Sections in first-seen order, each with its keys in insertion order.
    std::vector<std::pair<QString, QString>> sections;
    for (const Entry& e : m_entries) {
        QString section, name;
        // Bare keys come back with the section General, so they get a header too and cannot fall
        // into the section written before them.
        splitKey(e.first, section, name);
        const QString text = valueText(e.second);
        const QString line = name + QLatin1Char('=') + (needsQuotes(text) ? quoted(text) : text) + QLatin1Char('\n');
        // Entries of one section need not be adjacent: a/x, b/y, a/z come out as [a] with x and z,
        // then [b] with y.
        auto it = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == section; });
        if (it == sections.end())
            sections.emplace_back(section, line);
        else
            it->second += line;
    }
    QString out;
    for (const auto& [section, lines] : sections) {
        // A blank line goes between sections, not before the first.
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += QLatin1Char('[') + section + QStringLiteral("]\n") + lines;
    }
    return out.toUtf8();
}

bool IniFile::writeToFile(const QString& path) const
{
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a return before
    // that leaves the old file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = write();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace Ferrow
