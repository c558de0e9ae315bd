// The instances of the event, attribute, node-transaction and document-monitor templates that the
// REST models use on types that neither libKorrin nor libQuillon instantiates, compiled once here
// so that every model links the same code.

#include "accounts/AuthRecords.h"
#include "accounts/Group.h"
#include "accounts/TokenHash.h"
#include "accounts/UserToken.h"
#include "client/DocumentMonitor.h"
#include "client/Element.h"
#include "client/NodeTransaction.h"

#include "quillon/elements/Annotation.h"
#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndexFolder.h"
#include "quillon/values/ConnectorNames.h"

#include "ostrel/Attribute.h"
#include "ostrel/AttributeContainerBase.h"
#include "ostrel/AttributeEvent.h"
#include "ostrel/AttributeT.h"
#include "ostrel/Event.h"
#include "ostrel/WeakNodePtrT.h"

#include <QByteArray>

// Listeners of the canvas list, the folder tree and the widgets the models watch.
template class Ostrel::Event<Quillon::CanvasDocument*>;
template class Ostrel::Event<Quillon::CanvasDocument*, Quillon::ServerIndexFolder*>;
template class Ostrel::Event<Quillon::CanvasDocument*, QByteArray>;
template class Ostrel::Event<Quillon::ServerIndexFolder*>;
template class Ostrel::Event<Quillon::ServerIndexFolder*, QByteArray>;
template class Ostrel::Event<Quillon::ServerIndexFolder*, Quillon::ServerIndexFolder*>;
template class Ostrel::Event<Ostrel::Attribute*>;
// The document monitor's events by kind: added, deleted, changed, vector changed.
template class Ostrel::Event<Korrin::Element*>;
template class Ostrel::Event<QByteArray, int64_t>;
template class Ostrel::Event<Korrin::Element*, Ostrel::Attribute*>;
template class Ostrel::Event<Korrin::Element*, Ostrel::AttributeContainerBase*, const Ostrel::AttributeEvent*>;
// The account services' events that the groups and API-token models and the back end listen to.
template class Ostrel::Event<Korrin::Group>;
template class Ostrel::Event<Korrin::UserToken>;
template class Ostrel::Event<Korrin::TokenHash, Korrin::TokenFlags, int>;

template int Ostrel::Event<Quillon::CanvasDocument*>::removeListeners(const std::weak_ptr<void>&);
template int Ostrel::Event<Quillon::ServerIndexFolder*>::removeListeners(const std::weak_ptr<void>&);
template int Ostrel::Event<Ostrel::Attribute*>::removeListeners(const std::shared_ptr<Ostrel::Node>&);
template int Ostrel::Event<Korrin::Group>::removeListeners(const std::weak_ptr<void>&);
template int Ostrel::Event<Korrin::UserToken>::removeListeners(const std::weak_ptr<void>&);

// Widget and client-state changes through node transactions.
template void Korrin::NodeTransaction::setAttributeValue<QString>(const Ostrel::AttributeT<QString>&, const QString&);
template void Korrin::NodeTransaction::setAttributeValue<bool>(const Ostrel::AttributeT<bool>&, const bool&);
template void Korrin::NodeTransaction::setAttributeValue<Quillon::LineTip>(const Ostrel::AttributeT<Quillon::LineTip>&,
                                                                          const Quillon::LineTip&);

// Annotation updates of the widget-tree model.
template void Korrin::DocumentMonitor::onNodeAdded<Quillon::Annotation>(const std::weak_ptr<void>&,
                                                                       std::function<void(Quillon::Annotation*)>);
template void Korrin::DocumentMonitor::onNodeDeleted<Quillon::Annotation>(
    const std::weak_ptr<void>&, std::function<void(const QByteArray&, int64_t)>);
template void Korrin::DocumentMonitor::onNodeChanged<Quillon::Annotation>(
    const std::weak_ptr<void>&, std::function<void(Quillon::Annotation*, Ostrel::Attribute*)>);
template void Korrin::DocumentMonitor::onNodeVectorChanged<Quillon::Annotation>(
    const std::weak_ptr<void>&,
    std::function<void(Quillon::Annotation*, Ostrel::AttributeContainerBase*, const Ostrel::AttributeEvent*)>);

template class Ostrel::WeakNodePtrT<Quillon::CanvasDocument>;
