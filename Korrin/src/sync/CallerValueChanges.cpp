#include "sync/CallerValueChanges.h"

#include "sync/AttributeChangeSupport.h"

#include "documents/ServerAttribute.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerNode.h"

#include "brisko/ValueTypeId.h"
#include "ferrow/ThreadAffinity.h"

#include <stdexcept>

namespace Korrin {

namespace {

// The type of the documents that hold a canvas's tree.
constexpr const char kCanvasDocumentType[] = "qv-brevia";

} // namespace

CallerValueChanges::CallerValueChanges(std::shared_ptr<ServerDocument> document,
                                       ServerChangePermissions::Subject caller, uint32_t callerId)
    : m_document(std::move(document))
    , m_caller(std::move(caller))
    , m_callerId(callerId)
{
    m_caller.planned = nullptr;
}

void CallerValueChanges::add(std::shared_ptr<ServerAttribute> attribute, QByteArray value)
{
    m_changes.push_back({std::move(attribute), std::move(value)});
}

std::optional<CallerValueChanges::Refusal> CallerValueChanges::check() const
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_document || m_document->documentType() != kCanvasDocumentType)
        return Refusal{Refusal::NotCanvas, QStringLiteral("Not a canvas")};
    const ServerChangePermissions permissions(m_caller);
    for (const Change& change : m_changes) {
        ServerAttribute* attribute = change.attribute.get();
        const std::shared_ptr<ServerNode> node = attribute ? attribute->parentNode() : nullptr;
        if (!node || node->document() != m_document || !node->isAttached())
            return Refusal{Refusal::NoAttribute, QStringLiteral("Attribute not found")};
        const ServerAttributeSimple* simple = attribute->asSimpleAttribute();
        if (!simple)
            return Refusal{Refusal::NoAttribute, QStringLiteral("Simple attribute not found")};
        if (attribute->typeId() == Brisko::ValueTypeId::Asset)
            return Refusal{Refusal::NoAttribute, QStringLiteral("Assets can't be modified using this API")};
        if (attribute->lock().isLockedAgainst(m_callerId))
            return Refusal{Refusal::Locked, QStringLiteral("Attribute is locked")};
        try {
            AttributeChangeSupport::requireValidValue(*simple, change.value);
        } catch (const std::invalid_argument& refused) {
            return Refusal{Refusal::InvalidValue, QString::fromUtf8(refused.what())};
        }
        if (!permissions.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_CHANGE, change.attribute, nullptr))
            return Refusal{Refusal::PermissionDenied, QStringLiteral("Permission denied")};
    }
    return std::nullopt;
}

std::optional<CallerValueChanges::Refusal> CallerValueChanges::apply()
{
    if (std::optional<Refusal> refusal = check())
        return refusal;
    // No subscriber is the caller's: each one hears of every change.
    const ChangeOriginator originator{nullptr, m_callerId};
    for (const Change& change : m_changes)
        m_document->applyChange(ServerDocumentChange::simpleValue(change.attribute, change.value), originator);
    m_changes.clear();
    return std::nullopt;
}

} // namespace Korrin
