/*
 * Puts the canvas's colour preset lists back to the defaults when a client writes a non-zero
 * integer to the root's request attribute. rootNodeUpdated attaches the operator to the root,
 * addedToNode and childAttributeAdded attach it to the request attribute, and valueSetSimple
 * checks each written value before it calls reseed. The only state is a weak pointer to the
 * document, which addedToDocument must set first.
 */
#include "quillon/operators/ResetColorPresetsServerOperator.h"

#include "quillon/operators/ColorPresetDefaults.h"
#include "quillon/operators/SerializeColorPresets.h"

#include "brisko/ValueTypeId.h"
#include "documents/ServerAttribute.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDataLock.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"

namespace Quillon {

namespace {

constexpr char kResetRequest[] = "reset-color-presets-request";
constexpr uint32_t kColorPresetsType = Brisko::ValueTypeId::vectorOf(Brisko::ValueTypeId::ColorPMA);

// Replaces the root's list of that name by the colours. The change is recorded either way, so that the
// clients subscribed already receive a list that had to be created as well as a replaced one.
void setPresetVector(Korrin::ServerNode& root, Korrin::ServerDocument& document, const QByteArray& name,
                     const QList<Ferrow::ColorPMA>& colors)
{
    const QByteArray elements = serializeColorPresets(document.typeRegistry(), colors);
    const uint32_t count = uint32_t(colors.size());
    const std::shared_ptr<Korrin::ServerAttribute> existing = root.childAttribute(name);
    Korrin::ServerAttributeVectorContainer* list = existing ? existing->asVectorContainerAttribute() : nullptr;
    // The list is overwritten in place only if it is a vector and its elements have the preset
    // colour type; the serialised bytes would not fit a list of another type.
    if (list && existing->typeId() == kColorPresetsType) {
        list->setValues(elements, count, Korrin::ServerDataLock::kFree);
        return;
    }
    // An attribute of the wrong kind has to give up the name before the new list is added under
    // it.
    if (existing)
        root.removeChildAttribute(name, false);
    root.addChildAttribute(std::make_shared<Korrin::ServerAttributeVectorContainer>(&document, name, elements, count,
                                                                                    kColorPresetsType),
                           true);
}

} // namespace

ResetColorPresetsServerOperator::ResetColorPresetsServerOperator() = default;

ResetColorPresetsServerOperator::~ResetColorPresetsServerOperator() = default;

void ResetColorPresetsServerOperator::addedToDocument(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    m_document = document;
}

void ResetColorPresetsServerOperator::rootNodeUpdated()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Korrin::ServerDocument> document = m_document.lock();
    const std::shared_ptr<Korrin::ServerNode> root = document ? document->rootNode() : nullptr;
    if (!root)
        return;
    const std::shared_ptr<ResetColorPresetsServerOperator> self = shared_from_this();
    // This hook can run again for a root that is already watched; the check keeps the operator
    // from being attached to it twice.
    if (!root->hasOperator(self))
        root->addOperator(self);
}

void ResetColorPresetsServerOperator::addedToNode(const std::shared_ptr<Korrin::ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Covers a request attribute that the root already has; one added later comes in through
    // childAttributeAdded directly.
    const Korrin::ServerNode::AttributeList attributes = node->attributes();
    for (const auto& [name, attribute] : attributes)
        childAttributeAdded(attribute);
}

void ResetColorPresetsServerOperator::childAttributeAdded(const std::shared_ptr<Korrin::ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (attribute->name() == kResetRequest)
        attribute->addOperator(shared_from_this());
}

void ResetColorPresetsServerOperator::valueSetSimple(Korrin::ServerAttributeSimple& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Both 32-bit integer types count as a request; a value of any other type is ignored.
    const bool integer =
        attribute.typeId() == Brisko::ValueTypeId::Int32 || attribute.typeId() == Brisko::ValueTypeId::UInt32;
    if (attribute.name() != kResetRequest || !attribute.hasValue() || !integer || !attribute.isValid())
        return;
    // Zero is the idle value: 1 or -1 reseeds, while 0, or a value that gives no int, does
    // nothing. The request itself is left as written.
    if (attribute.value<int>().value_or(0) != 0)
        reseed();
}

void ResetColorPresetsServerOperator::reseed()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Korrin::ServerDocument> document = m_document.lock();
    const std::shared_ptr<Korrin::ServerNode> root = document ? document->rootNode() : nullptr;
    if (!root)
        return;
    document->runOnBehalfOf(nullptr, [&] {
        // Fetched once per reseed, so all the lists come from the same set of defaults. Connectors
        // have no set of their own here and take the annotation colours.
        const ColorPresetDefaults defaults = effectiveColorPresetDefaults();
        setPresetVector(*root, *document, "annotation-color-presets", defaults.annotationColorPresets);
        setPresetVector(*root, *document, "note-background-color-presets", defaults.noteBackgroundColorPresets);
        setPresetVector(*root, *document, "connector-color-presets", defaults.annotationColorPresets);
    });
}

} // namespace Quillon
