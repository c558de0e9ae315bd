/*
 * Keeps the local picture of one document: observable attributes owned by the node, plus plain
 * fields for type and ids that change without any event. Setters write into this picture and send
 * no request; a new name or state travels from its attribute through a listener to the public
 * event. The handler is held weakly, so each request obtains it anew through documentHandler() and
 * copes with an empty result.
 */
#include "client/DocumentInfo.h"

#include "core/DocumentStateAttribute.h"
#include "core/Uuid.h"

#include "ferrow/ThreadAffinity.h"
#include "ostrel/AttributeT.h"

namespace Korrin {

struct DocumentInfo::D
{
    // The attributes take the owner's address while DocumentInfo is still being built; its Node
    // base is already complete then, because bases are constructed before members.
    explicit D(DocumentInfo& owner)
        : name(&owner, "document-name")
        , version(&owner, "document-version", 0)
        , state(&owner, "document-state", DocumentState(0))
        , mainPassword(&owner, "has-main-password", false)
        , accessPassword(&owner, "has-access-password", false)
        , size(&owner, "size", 0)
        , created(&owner, "created")
        , modified(&owner, "modified")
    {
    }

    // An entry does not keep its handler alive: once the last owner lets go, lock() yields null.
    std::weak_ptr<ClientDocumentHandler> handler;
    Ostrel::AttributeT<QString> name;
    Ostrel::AttributeT<int> version;
    Ostrel::AttributeT<DocumentState> state;
    Ostrel::AttributeT<bool> mainPassword;
    Ostrel::AttributeT<bool> accessPassword;
    Ostrel::AttributeT<unsigned long> size;
    Ostrel::AttributeT<Ferrow::TimeStamp> created;
    Ostrel::AttributeT<Ferrow::TimeStamp> modified;
    QByteArray documentType;
    QByteArray documentId;
    QString serverId;
};

DocumentInfo::DocumentInfo(const std::shared_ptr<ClientDocumentHandler>& handler)
    : d(std::make_unique<D>(*this))
{
    d->handler = handler;
    // The listeners capture a bare this. That holds because d is the last member declared: it is
    // destroyed first, while the events its attributes raise still exist.
    d->name.addListener([this](Ostrel::Attribute*, int) { onNameChanged.raise(d->name.value()); },
                        Ostrel::Attribute::ROLE_CHANGE);
    d->state.addListener([this](Ostrel::Attribute*, int) { onStateChanged.raise(d->state.value()); },
                         Ostrel::Attribute::ROLE_CHANGE);
}

// Defaulted here, where D is complete; unique_ptr could not delete it from the header.
DocumentInfo::~DocumentInfo() = default;

QString DocumentInfo::documentName() const { return d->name.value(); }
int DocumentInfo::documentVersion() const { return d->version.value(); }
DocumentState DocumentInfo::documentState() const { return d->state.value(); }
bool DocumentInfo::isActive() const
{
    // A new entry starts in state 0 and so counts as active; archiveDocument() is refused once
    // this is false.
    const DocumentState state = documentState();
    return state == DocumentState(0) || state == DocumentState(1);
}
bool DocumentInfo::hasMainPassword() const { return d->mainPassword.value(); }
bool DocumentInfo::hasAccessPassword() const { return d->accessPassword.value(); }
uint64_t DocumentInfo::size() const { return d->size.value(); }
Ferrow::TimeStamp DocumentInfo::createdTimestamp() const { return d->created.value(); }
Ferrow::TimeStamp DocumentInfo::modifiedTimestamp() const { return d->modified.value(); }
QByteArray DocumentInfo::documentType() const { return d->documentType; }
QByteArray DocumentInfo::documentId() const { return d->documentId; }
QString DocumentInfo::serverId() const { return d->serverId; }

void DocumentInfo::setDocumentName(const QString& name) { d->name.setValue(name, Ostrel::Attribute::EXPLICIT); }
void DocumentInfo::setDocumentVersion(int version) { d->version.setValue(version, Ostrel::Attribute::EXPLICIT); }
void DocumentInfo::setDocumentState(DocumentState state) { d->state.setValue(state, Ostrel::Attribute::EXPLICIT); }
void DocumentInfo::setPasswordStates(bool mainPassword, bool accessPassword)
{
    FERROW_ASSERT_MAIN_THREAD();
    d->mainPassword.setValue(mainPassword, Ostrel::Attribute::EXPLICIT);
    d->accessPassword.setValue(accessPassword, Ostrel::Attribute::EXPLICIT);
}
void DocumentInfo::setSize(uint64_t size) { d->size.setValue(size, Ostrel::Attribute::EXPLICIT); }
void DocumentInfo::setCreatedTimestamp(Ferrow::TimeStamp time) { d->created.setValue(time, Ostrel::Attribute::EXPLICIT); }
void DocumentInfo::setModifiedTimestamp(Ferrow::TimeStamp time) { d->modified.setValue(time, Ostrel::Attribute::EXPLICIT); }
void DocumentInfo::setDocumentType(const QByteArray& type) { d->documentType = type; }
// Requests such as verifyPassword() pass the id held at the time of the call, so a new id
// redirects later ones, and Documents then finds the entry under the new id only.
void DocumentInfo::setDocumentId(const QByteArray& id) { d->documentId = id; }
void DocumentInfo::allocateNewGuid() { d->documentId = generateUuid(); }
// No prefix and no padding: 255 gives "ff" and 16 gives "10".
void DocumentInfo::setGuid(int64_t guid) { d->documentId = QByteArray::number(qlonglong(guid), 16); }
void DocumentInfo::setDocumentHandler(const std::shared_ptr<ClientDocumentHandler>& handler) { d->handler = handler; }
std::shared_ptr<ClientDocumentHandler> DocumentInfo::documentHandler() const { return d->handler.lock(); }

} // namespace Korrin
