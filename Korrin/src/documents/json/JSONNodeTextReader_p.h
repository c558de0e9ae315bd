#pragma once

#include "documents/json/JSONStorageNode.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <vector>

namespace Korrin {

// Reads a node file's text in one pass, straight into its node objects' fields, for the texts it reads
// exactly as a Qt JSON document does: an object whose known keys come once each, with values of the
// kinds the store writes, and whose numbers are 64-bit integers. Any other text, broken or odd (a
// repeated key, another number, a lone surrogate, a byte order mark), gives nothing; a Qt JSON
// document then reads it and gives a broken text's error.
class JSONNodeTextReader {
public:
    struct Text {
        std::vector<JSONStorageNode::ObjectFields> nodes;
        QByteArray rootNodeId;
    };

    static std::optional<Text> read(const QByteArray& text);

    // The same reading, each node given to onNode as soon as its object ends (which may take its fields);
    // onNode returning false ends the reading without a result. The root id as read, or nothing.
    using NodeSink = std::function<bool(JSONStorageNode::ObjectFields& node)>;
    static std::optional<QByteArray> read(const QByteArray& text, const NodeSink& onNode);
    // The same reading with the nodes given without their attributes, for a pass that wants the nodes' own
    // fields only: the attributes are still read and taken or refused as above, their values not decoded.
    static std::optional<QByteArray> readWithoutAttributes(const QByteArray& text, const NodeSink& onNode);
};

} // namespace Korrin
