#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>

namespace Calloway {

// Appends JSON values to a text, byte for byte as QJsonDocument::toJson(QJsonDocument::Compact) writes them,
// without the document's copy of the value and its text of its own: keys in the object's order, strings
// in UTF-8 with JSON's escapes (an unpaired surrogate as "\u" and its hex), numbers as Qt writes doubles.
class CompactJsonWriter {
public:
    explicit CompactJsonWriter(QByteArray& text)
        : m_text(text)
    {
    }

    void object(const QJsonObject& object);
    void array(const QJsonArray& array);
    void value(const QJsonValue& value);
    void string(QStringView string);
    // Not finite is "null", as JSON has no such number.
    void number(double number);
    void boolean(bool value) { m_text += value ? "true" : "false"; }
    // JSON text as it is: punctuation, and keys that need no escape.
    void literal(const char* text) { m_text += text; }
    // A key's text as it is (with the punctuation around it), then the value.
    void field(const char* keyText, bool value)
    {
        literal(keyText);
        boolean(value);
    }
    void field(const char* keyText, double value)
    {
        literal(keyText);
        number(value);
    }
    void field(const char* keyText, QStringView value)
    {
        literal(keyText);
        string(value);
    }

private:
    QByteArray& m_text;
};

} // namespace Calloway
