/*
 * Prepares the test process and builds canvas content for the operator tests. A global test
 * environment puts the idle timers on the manual clock, and the canvas operators are registered
 * with a preset list that tests can later compare against. The node helpers work directly on the
 * server tree, so a fill routine first empties the root and then hangs its own nodes and values
 * below it.
 */
#include "OperatorsTestSupport.h"

#include "ElementTypes.h"

#include "quillon/documents/ConnectorContainer.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/operators/IdleTimer.h"
#include "quillon/operators/RegisterBreviaServerOperators.h"

#include "client/ElementFactory.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"

#include <gtest/gtest.h>

namespace OperatorsTest {

namespace {

// Every auto-pin timer of this program runs on the manual clock, which the tests advance.
class ManualClockEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { Quillon::IdleTimer::setManualClock(true); }
};

// Constructed during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the pointer.
[[maybe_unused]] ::testing::Environment* const manualClock = ::testing::AddGlobalTestEnvironment(new ManualClockEnvironment);

} // namespace

QList<Ferrow::ColorPMA> configuredNoteBackgroundPresets()
{
    return {Ferrow::ColorPMA(0.5f, 0.25f, 0.0f, 1.0f), Ferrow::ColorPMA(0.0f, 0.0f, 0.25f, 0.5f)};
}

void registerOperatorsOnce()
{
    static const bool registered = [] {
        Quillon::ColorPresetDefaults defaults;
        defaults.noteBackgroundColorPresets = configuredNoteBackgroundPresets();
        Quillon::registerBreviaServerOperators(kAutoPinSeconds, defaults);
        return true;
    }();
    (void)registered;
}

void registerCanvasElements(Korrin::ElementFactory& factory)
{
    CanvasTest::registerElementTypes(factory);
    factory.addFactory<Quillon::SharedCanvas>("brevia_shared_canvas");
    factory.addFactory<Quillon::ConnectorContainer>("brevia_connector_container");
}

void clearNode(Korrin::ServerNode& node)
{
    // Each removal changes the container, so every round asks for the first child again instead of
    // advancing an iterator that the removal could invalidate.
    while (!node.children().empty())
        node.removeChildNode(node.children().begin()->first);
    while (!node.attributes().empty())
        node.removeChildAttribute(node.attributes().front().first, false);
}

std::shared_ptr<Korrin::ServerNode> addNode(Korrin::ServerDocument& document, Korrin::ServerNode& parent,
                                            const QByteArray& type, const QByteArray& name)
{
    auto node = std::make_shared<Korrin::ServerNode>(&document);
    node->type = type;
    node->name = name;
    node->guid = Korrin::generateUuid();
    parent.addChildNode(node, false);
    return node;
}

} // namespace OperatorsTest
