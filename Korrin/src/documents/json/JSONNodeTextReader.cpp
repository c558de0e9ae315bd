#include "documents/json/JSONNodeTextReader_p.h"

#include "documents/json/JSONBase64Decoder_p.h"

#include <boost/json/basic_parser_impl.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Korrin {

namespace {

using boost::json::error_code;

// The object or array whose members the parser reads.
enum class Place : uint8_t { Document, Top, Nodes, Node, Attributes, Attribute };

// What the value after a key becomes.
enum class Field : uint8_t { Skip, Nodes, RootId, Id, ParentId, Type, Name, Attributes, AttributeName, Value, Values, Size };

// Fields of the node file keyed by name within their object: (place, key) to the field.
Field fieldOf(Place place, std::string_view key)
{
    switch (place) {
    case Place::Top:
        return key == "nodes" ? Field::Nodes : key == "rootNodeId" ? Field::RootId : Field::Skip;
    case Place::Node:
        return key == "id"           ? Field::Id
               : key == "parentId"   ? Field::ParentId
               : key == "type"       ? Field::Type
               : key == "name"       ? Field::Name
               : key == "attributes" ? Field::Attributes
                                     : Field::Skip;
    case Place::Attribute:
        return key == "name"     ? Field::AttributeName
               : key == "value"  ? Field::Value
               : key == "values" ? Field::Values
               : key == "size"   ? Field::Size
                                 : Field::Skip;
    default:
        return Field::Skip;
    }
}

// Texts are kept as read up to their first zero byte, as the Qt reading keeps them.
QByteArray bytesUpToZero(std::string_view text)
{
    const size_t zero = text.find('\0');
    return QByteArray(text.data(), int(zero == std::string_view::npos ? text.size() : zero));
}


// The parser's events, filling the text's fields. Refusing an event (returning false) ends the parse
// without a result: the text is then read through a Qt JSON document.
class NodeTextHandler {
public:
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    NodeTextHandler(const JSONNodeTextReader::NodeSink* sink, bool attributes) : m_sink(sink), m_attributes(attributes)
    {
    }

    JSONNodeTextReader::Text text;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code& ec)
    {
        if (skipsValue())
            return skipNested();
        switch (m_place) {
        case Place::Document:
            return enter(Place::Top);
        case Place::Nodes:
            startNode();
            return enter(Place::Node);
        case Place::Attributes:
            m_attribute = {};
            return enter(Place::Attribute);
        default:
            return refuse(ec);
        }
    }

    bool on_object_end(std::size_t, error_code& ec)
    {
        if (m_skipping > 0)
            return --m_skipping, true;
        switch (m_place) {
        case Place::Attribute:
            if (m_attributes)
                m_node.attributes.push_back(std::move(m_attribute));
            m_place = Place::Attributes;
            break;
        case Place::Node:
            m_lastAttributeCount = m_node.attributes.size();
            m_place = Place::Nodes;
            if (m_sink)
                return (*m_sink)(m_node) || refuse(ec);
            text.nodes.push_back(std::move(m_node));
            break;
        default:
            m_place = Place::Document;
            break;
        }
        return true;
    }

    bool on_array_begin(error_code& ec)
    {
        if (skipsValue())
            return skipNested();
        if (m_place == Place::Top && m_field == Field::Nodes)
            return m_place = Place::Nodes, true;
        if (m_place == Place::Node && m_field == Field::Attributes)
            return m_place = Place::Attributes, true;
        return refuse(ec);
    }

    bool on_array_end(std::size_t, error_code&)
    {
        if (m_skipping > 0)
            return --m_skipping, true;
        m_place = m_place == Place::Nodes ? Place::Top : Place::Node;
        m_field = Field::Skip;
        return true;
    }

    bool on_key_part(std::string_view part, std::size_t, error_code&)
    {
        if (m_skipping == 0)
            m_key.append(part);
        return true;
    }

    bool on_key(std::string_view last, std::size_t, error_code& ec)
    {
        if (m_skipping > 0)
            return true;
        const std::string_view key = m_key.empty() ? last : m_key.append(last);
        m_field = fieldOf(m_place, key);
        m_key.clear();
        if (m_field == Field::Skip)
            return true;
        // A repeated key is left to the Qt reading, which keeps the later value.
        const uint32_t bit = 1u << unsigned(m_field);
        uint32_t& seen = m_seen[unsigned(m_place)];
        if (seen & bit)
            return refuse(ec);
        seen |= bit;
        return true;
    }

    bool on_string_part(std::string_view part, std::size_t, error_code&)
    {
        if (!skipsValue())
            m_string.append(part);
        return true;
    }

    bool on_string(std::string_view last, std::size_t, error_code& ec)
    {
        if (skipsValue()) {
            m_string.clear();
            return true;
        }
        if (!isObject(m_place))
            return refuse(ec);
        const std::string_view value = m_string.empty() ? last : m_string.append(last);
        const bool taken = take(value);
        m_string.clear();
        return taken || refuse(ec);
    }

    bool on_number_part(std::string_view, error_code&) { return true; }

    bool on_int64(int64_t number, std::string_view, error_code& ec)
    {
        if (skipsValue())
            return true;
        if (m_place != Place::Attribute || m_field != Field::Size)
            return refuse(ec);
        m_attribute.size = double(number);
        return true;
    }

    // Other numbers are read as Qt reads them (which refuses some), through a Qt JSON document.
    bool on_uint64(uint64_t, std::string_view, error_code& ec) { return refuse(ec); }
    bool on_double(double, std::string_view, error_code& ec) { return refuse(ec); }

    bool on_bool(bool, error_code& ec) { return scalar(ec); }
    bool on_null(error_code& ec) { return scalar(ec); }
    bool on_comment_part(std::string_view, error_code& ec) { return refuse(ec); }
    bool on_comment(std::string_view, error_code& ec) { return refuse(ec); }

private:
    static bool isObject(Place place) { return place == Place::Top || place == Place::Node || place == Place::Attribute; }

    // Inside a skipped value, or at the value of a key the store does not read.
    bool skipsValue() const { return m_skipping > 0 || (isObject(m_place) && m_field == Field::Skip); }

    static bool refuse(error_code& ec)
    {
        ec = boost::json::error::syntax;
        return false;
    }

    bool enter(Place place)
    {
        m_place = place;
        m_field = Field::Skip;
        m_seen[unsigned(place)] = 0;
        return true;
    }

    bool skipNested()
    {
        ++m_skipping;
        return true;
    }

    // A value of a key that is skipped is fine; any other scalar is not of the kind the store writes.
    bool scalar(error_code& ec)
    {
        return skipsValue() || refuse(ec);
    }

    bool take(std::string_view value)
    {
        switch (m_field) {
        case Field::RootId:
            text.rootNodeId = QByteArray(value.data(), int(value.size()));
            return true;
        case Field::Id:
            m_node.id = bytesUpToZero(value);
            return true;
        case Field::ParentId:
            // The notes of a canvas mostly share one parent; its id is kept once.
            m_node.parentId = value == std::string_view(m_lastParent.constData(), size_t(m_lastParent.size()))
                                  ? m_lastParent
                                  : (m_lastParent = bytesUpToZero(value));
            return true;
        case Field::Type:
            m_node.type = sharedText(value);
            return true;
        case Field::Name:
            // Most notes are named by their id.
            m_node.name = value == std::string_view(m_node.id.constData(), size_t(m_node.id.size())) ? m_node.id
                                                                                                    : bytesUpToZero(value);
            return true;
        case Field::AttributeName:
            m_attribute.name = sharedText(value);
            return true;
        case Field::Value:
            if (!m_attributes)
                return true;
            // A value of its own, which nothing else holds: the attribute keeps a short one in itself.
            JSONBase64Decoder::decode(value, m_attribute.value);
            return true;
        case Field::Values:
            if (!m_attributes)
                return true;
            JSONBase64Decoder::decode(value, m_attribute.values);
            return true;
        default:
            return false;
        }
    }

    // A new node's fields. The list of attributes keeps its room: nodes of a document mostly come alike.
    void startNode()
    {
        m_node.id = QByteArray();
        m_node.parentId = QByteArray();
        m_node.type = QByteArray();
        m_node.name = QByteArray();
        m_node.attributes.clear();
        m_node.attributes.reserve(m_lastAttributeCount);
    }

    // Types and attribute names: the few texts that most nodes repeat are kept once each.
    QByteArray sharedText(std::string_view value)
    {
        for (const QByteArray& known : m_knownTexts)
            if (value == std::string_view(known.constData(), size_t(known.size())))
                return known;
        QByteArray text = bytesUpToZero(value);
        if (m_knownTexts.size() < kKnownTexts)
            m_knownTexts.push_back(text);
        return text;
    }

    static constexpr size_t kKnownTexts = 16;

    const JSONNodeTextReader::NodeSink* m_sink = nullptr;
    // Whether the nodes are given with their attributes.
    bool m_attributes = true;
    Place m_place = Place::Document;
    Field m_field = Field::Skip;
    // Open objects and arrays within a skipped value.
    size_t m_skipping = 0;
    size_t m_lastAttributeCount = 0;
    // The known keys met in the open object of each place.
    uint32_t m_seen[6] = {};
    std::string m_key;
    std::string m_string;
    QByteArray m_lastParent;
    std::vector<QByteArray> m_knownTexts;
    JSONStorageNode::ObjectFields m_node;
    JSONStorageAttribute::ObjectFields m_attribute;
};

} // namespace

namespace {

// The whole text through the handler; false when it is not one the handler takes.
bool parseWhole(boost::json::basic_parser<NodeTextHandler>& parser, const QByteArray& text)
{
    error_code ec;
    // The parse stops after the document; anything left after it is the Qt reading's error.
    const size_t read = parser.write_some(false, text.constData(), size_t(text.size()), ec);
    return !ec && parser.done() && read == size_t(text.size());
}

} // namespace

std::optional<JSONNodeTextReader::Text> JSONNodeTextReader::read(const QByteArray& text)
{
    boost::json::basic_parser<NodeTextHandler> parser(boost::json::parse_options{}, nullptr, true);
    if (!parseWhole(parser, text))
        return std::nullopt;
    return std::move(parser.handler().text);
}

namespace {

std::optional<QByteArray> readNodes(const QByteArray& text, const JSONNodeTextReader::NodeSink& onNode, bool attributes)
{
    boost::json::basic_parser<NodeTextHandler> parser(boost::json::parse_options{}, &onNode, attributes);
    if (!parseWhole(parser, text))
        return std::nullopt;
    return std::move(parser.handler().text.rootNodeId);
}

} // namespace

std::optional<QByteArray> JSONNodeTextReader::read(const QByteArray& text, const NodeSink& onNode)
{
    return readNodes(text, onNode, true);
}

std::optional<QByteArray> JSONNodeTextReader::readWithoutAttributes(const QByteArray& text, const NodeSink& onNode)
{
    return readNodes(text, onNode, false);
}

} // namespace Korrin
