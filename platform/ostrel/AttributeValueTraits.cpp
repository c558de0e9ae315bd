/*
 * Turns time stamps, colours and booleans into archive text and back, for the value types whose
 * conversion is not written inline in the header. Writing goes through a string stream, reading
 * through the UTF-8 bytes of the text.
 */
#include "ostrel/AttributeValueTraits.h"

namespace Ostrel {

QString AttributeValueTraits<Ferrow::TimeStamp>::toArchiveText(Ferrow::TimeStamp value)
{
    std::ostringstream stream;
    stream << value;
    return QString::fromStdString(stream.str());
}

Ferrow::TimeStamp AttributeValueTraits<Ferrow::TimeStamp>::fromArchiveText(const QString& text)
{
    return Ferrow::StringUtils::fromString<Ferrow::TimeStamp>(text.toUtf8());
}

QString AttributeValueTraits<Ferrow::Color>::toArchiveText(const Ferrow::Color& value)
{
    std::ostringstream stream;
    stream << double(value.r) << ' ' << double(value.g) << ' ' << double(value.b) << ' ' << double(value.a);
    return QString::fromStdString(stream.str());
}

Ferrow::Color AttributeValueTraits<Ferrow::Color>::fromArchiveText(const QString& text)
{
    return Ferrow::StringUtils::fromString<Ferrow::Color>(text.toUtf8());
}

bool AttributeValueTraits<bool>::fromArchiveText(const QString& text)
{
    const QString word = text.trimmed().toLower();
    bool isInteger = false;
    // The integer test comes before the words, so "0" is false while "2" and "-1" are true. Text
    // that toInt refuses, such as "1.5", goes on to the word list and ends as false.
    const int number = word.toInt(&isInteger, 10);
    if (isInteger)
        return number != 0;
    return word == QLatin1String("true") || word == QLatin1String("on") || word == QLatin1String("yes");
}

} // namespace Ostrel
