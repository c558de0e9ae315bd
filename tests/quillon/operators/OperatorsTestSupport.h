#pragma once

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerNode.h"

#include "ferrow/ColorPMA.h"

#include <QByteArray>
#include <QList>

#include <memory>

namespace Korrin {
class ElementFactory;
class ServerDocument;
}

namespace OperatorsTest {

// The delay this test program registers the auto-pin operator with.
inline constexpr float kAutoPinSeconds = 2.5f;
inline constexpr int kAutoPinMs = 2500;

// The note background presets the test program configures; the pen presets are left to the built-in list.
QList<Ferrow::ColorPMA> configuredNoteBackgroundPresets();

// Registers the canvas operators of this process, once: the tests that start a server call it first.
void registerOperatorsOnce();

// Registers the canvas element classes, the canvas root's among them, for a test client.
void registerCanvasElements(Korrin::ElementFactory& factory);

// Takes every child and attribute off the root, so that a stored canvas holds only what a test builds.
void clearNode(Korrin::ServerNode& node);

// A new node of the document with a fresh GUID, added to parent without telling anybody.
std::shared_ptr<Korrin::ServerNode> addNode(Korrin::ServerDocument& document, Korrin::ServerNode& parent,
                                            const QByteArray& type, const QByteArray& name);

// A simple attribute of that value added to the node without telling anybody.
template <typename T>
std::shared_ptr<Korrin::ServerAttributeSimple> addValue(Korrin::ServerDocument& document, Korrin::ServerNode& node,
                                                        const QByteArray& name, const T& value)
{
    std::shared_ptr<Korrin::ServerAttributeSimple> attribute = Korrin::ServerAttributeSimple::createT<T>(&document, name, value);
    node.addChildAttribute(attribute, false);
    return attribute;
}

// The node's simple value, or nothing when it has none of that name.
template <typename T>
std::optional<T> valueOf(const Korrin::ServerNode& node, const QByteArray& name)
{
    const std::shared_ptr<Korrin::ServerAttribute> attribute = node.childAttribute(name);
    Korrin::ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
    return simple ? simple->value<T>() : std::nullopt;
}

} // namespace OperatorsTest
