// The element operations of the REST back end: read, list, create, change and delete the elements of
// one document through its document model, and clone a widget from one canvas into another.
#include "Calloway/gateway/Calloway.h"

#include "Calloway/gateway/QueryLogText.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/registry/CanvasView.h"
#include "Calloway/registry/ConnectionOwner.h"
#include "Calloway/registry/DocumentModel.h"

#include "accounts/AuthRecords.h"
#include "ferrow/Trace.h"

namespace Calloway {

// Reads of documents other than canvases go straight to the document model. For a canvas the
// registry first offers the request to the server's view of it, and the model is fetched only if
// the view did not answer. This spares a caller who merely reads from having a model of the canvas
// set up.
void Calloway::getElement(Request request, bool subscribe, ElementLocator element, QString query)
{
    Ferrow::Trace::traceMsg(
        "Calloway", Ferrow::Trace::Debug,
        "Calloway::getElement # requestId: %d subscribe: %d document: %d, %s element: %d, %s query: %s",
        request.requestId, int(subscribe), int(element.document.docType), element.document.docId.toUtf8().constData(),
        int(element.elementType), element.elementId.toUtf8().constData(), queryLogText(query).constData());
    validateToken(request, element.document,
                  [this, request, subscribe, element, query](const std::shared_ptr<ConnectionOwner>& owner,
                                                             const Korrin::UserAndToken& identity) {
                      const QVariantMap parameters = requestParameters(QString(), query);
                      // Nothing is fetched until this lambda is called. It captures copies, the
                      // shared owner included, because as a fallback it runs from a later
                      // continuation, when the callback's own arguments may no longer exist.
                      const auto fromModel = [this, request, subscribe, element, parameters, owner, identity] {
                          return documentFor(subscribe, owner, identity.user, element.document)
                              .thenValue([this, request, subscribe, element, parameters](const std::shared_ptr<DocumentModel>& model) {
                                  // requireModel throws inside the continuation when the lookup
                                  // gave null, so the helper is reached with a valid pointer and
                                  // the caller's future fails with "not found".
                                  getElementImpl(requireModel(model, element.document), request, subscribe, element, parameters);
                              });
                      };
                      // The view route exists for canvases; with another type, such as
                      // GCI_SERVER_CONFIG, the model is the single source.
                      if (element.document.docType != GCI_CANVAS)
                          return fromModel();
                      const std::type_index type = elementType(element.elementType);
                      // A caller without a model of the canvas streams a note from the server's tree.
                      if (subscribe)
                          return m_registry
                              .streamFromView(owner, element.document.docId, request.requestId,
                                              [request, type, id = element.elementId](
                                                  CanvasView& view, std::function<bool()> mayRead,
                                                  std::function<Futures::Future<Futures::Unit>()> caughtUp) {
                                                  // mayRead and caughtUp arrive by value and are moved
                                                  // on, so the view holds them itself and can use them
                                                  // after this lambda has returned.
                                                  return view.answerStream(request.requestId, type, id,
                                                                           std::move(mayRead), std::move(caughtUp));
                                              })
                              .thenValue([fromModel](bool answered) {
                                  // True means the view has taken the request, and a completed
                                  // future ends the work here. False means it has not answered,
                                  // and fromModel starts over with the same request, subscribing
                                  // to the document since subscribe is set on this branch.
                                  return answered ? Futures::makeFuture() : fromModel();
                              });
                      // A one-time read needs neither a repeated permission test nor a catch-up
                      // step, so this callback receives the view alone.
                      return m_registry
                          .readFromView(owner, element.document.docId,
                                        [request, type, id = element.elementId](CanvasView& view) {
                                            return view.answerElement(request.requestId, type, id);
                                        })
                          .thenValue([fromModel](bool answered) {
                              // A false answer leads through documentFor with subscribe false,
                              // that is to readDocument rather than to a subscription.
                              return answered ? Futures::makeFuture() : fromModel();
                          });
                  });
}

// A change can take three routes: the guest's settings model, the server's tree for a note on a
// canvas, or the document model for the rest. The first is chosen before validateToken, because it
// has no token to validate.
void Calloway::setElement(Request request, ElementLocator element, QString params, QString query)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug,
                            "Calloway::setElement # requestId: %d document: %d, %s element: %d, %s query: %s",
                            request.requestId, int(element.document.docType),
                            element.document.docId.toUtf8().constData(), int(element.elementType),
                            element.elementId.toUtf8().constData(), queryLogText(query).constData());
    if (request.authToken.isEmpty() && element.document.docType == GCI_SERVER_CONFIG) {
        // A change of the settings without a login reaches the guest's settings model, which refuses it.
        mainThreadExecutor()->add([this, alive = m_lifetime.weak(), request, element, params, query] {
            // The task may wait in the executor's queue until after the back end is destroyed;
            // without this test the next line would use a dangling `this`.
            if (alive.expired())
                return;
            // An empty result has already been answered with the parser's error, so the task ends
            // without another reply.
            const auto parameters = guestRequestParameters(request.requestId, params, query);
            if (!parameters)
                return;
            std::move(m_registry.subscribeGuestServerConfig())
                .thenValue([this, request, element, parameters = *parameters](const std::shared_ptr<DocumentModel>& model) {
                    setElementImpl(model, request, element, parameters);
                })
                .thenError([this, alive, request](const Futures::exception_wrapper& error) {
                    // The reply uses a fixed internal-error status with the exception's text,
                    // whichever type was thrown. After a shutdown nothing is sent, because sending
                    // goes through this object.
                    if (!alive.expired())
                        sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                                        QString::fromStdString(error.what()));
                });
        });
        return;
    }
    validateToken(request, element.document,
                  [this, request, element, params, query](const std::shared_ptr<ConnectionOwner>& owner,
                                                          const Korrin::UserAndToken& identity) {
                      // The settings document passes this check even while writes fail; for a
                      // canvas the throw stops the change before the view or the model sees it.
                      refuseChangeWhileStoreFails(element.document.docType);
                      const QVariantMap parameters = requestParameters(params, query);
                      // A change goes through subscribeDocument, not through documentFor, whose
                      // one-time read is meant for requests that only look at the document.
                      const auto fromModel = [this, request, element, parameters, owner, identity] {
                          return m_registry.subscribeDocument(owner, identity.user, element.document.docId, element.document.docType)
                              .thenValue([this, request, element, parameters](const std::shared_ptr<DocumentModel>& model) {
                                  setElementImpl(requireModel(model, element.document), request, element, parameters);
                              });
                      };
                      // Both conditions must hold for the view route: a note on a canvas goes to
                      // the view, while another widget type on the same canvas, or an element of
                      // another document type, goes to the model.
                      const std::type_index type = elementType(element.elementType);
                      // A note's change by a caller without a model of the canvas is made on the server's tree.
                      if (element.document.docType != GCI_CANVAS || type != sNoteWidgetType)
                          return fromModel();
                      return m_registry
                          .editFromView(owner, element.document.docId,
                                        [request, type, id = element.elementId, parameters](CanvasView& view, bool mayEdit) {
                                            // The right to edit is not judged here: mayEdit is
                                            // handed to the view, which has to take it into
                                            // account when it answers.
                                            return view.answerChange(request.requestId, type, id, parameters, mayEdit);
                                        })
                          .thenValue([fromModel](bool answered) {
                              // The fallback is reached only on false, so a change the view has
                              // already made is not applied a second time through the model.
                              return answered ? Futures::makeFuture() : fromModel();
                          });
                  });
}

// Unlike setElement and createElement, deletion offers elements of every type on a canvas to the
// view, not just notes. A type the view does not answer for comes back as false and is deleted
// through the model.
void Calloway::deleteElement(Request request, ElementLocator element, QString query)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug,
                            "Calloway::deleteElement # requestId: %d document: %d, %s element: %d, %s query: %s",
                            request.requestId, int(element.document.docType),
                            element.document.docId.toUtf8().constData(), int(element.elementType),
                            element.elementId.toUtf8().constData(), queryLogText(query).constData());
    validateToken(request, element.document,
                  [this, request, element, query](const std::shared_ptr<ConnectionOwner>& owner,
                                                  const Korrin::UserAndToken& identity) {
                      refuseChangeWhileStoreFails(element.document.docType);
                      const QVariantMap parameters = requestParameters(QString(), query);
                      // The parameters are used on this route alone; the view's answerDelete is
                      // given the type, the id and the edit right.
                      const auto fromModel = [this, request, element, parameters, owner, identity] {
                          return m_registry.subscribeDocument(owner, identity.user, element.document.docId, element.document.docType)
                              .thenValue([this, request, element, parameters](const std::shared_ptr<DocumentModel>& model) {
                                  deleteElementImpl(requireModel(model, element.document), request, element, parameters);
                              });
                      };
                      if (element.document.docType != GCI_CANVAS)
                          return fromModel();
                      // A deletion by a caller without a model of the canvas is made on the server's tree.
                      return m_registry
                          .editFromView(owner, element.document.docId,
                                        [request, type = elementType(element.elementType),
                                         id = element.elementId](CanvasView& view, bool mayEdit) {
                                            // The element type was resolved in the capture list,
                                            // so the callback needs no access to this object.
                                            return view.answerDelete(request.requestId, type, id, mayEdit);
                                        })
                          .thenValue([fromModel](bool answered) {
                              // Falling back after a true result would send the same deletion to
                              // the model as well, and the client would be answered twice.
                              return answered ? Futures::makeFuture() : fromModel();
                          });
                  });
}

// Follows the same pattern as getElement, with one more route in front: a settings list asked for
// without a token is answered from the guest's model. The other requests pass validateToken, and
// canvas lists try the view before the model.
void Calloway::getElementList(Request request, bool subscribe, DocumentLocator document, FxElementType type,
                              QString query)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug,
                            "Calloway::getElementList # requestId: %d, subscribe: %d, type: %d document: %d, %s query: %s",
                            request.requestId, int(subscribe), int(type), int(document.docType),
                            document.docId.toUtf8().constData(), queryLogText(query).constData());
    // Both parts of the condition count: a settings request that carries a token is validated like
    // the rest, and a request without one for another document type also goes to validateToken.
    if (request.authToken.isEmpty() && document.docType == GCI_SERVER_CONFIG) {
        // The server-settings route needs no login: the guest's settings model answers.
        mainThreadExecutor()->add([this, alive = m_lifetime.weak(), request, subscribe, type, query] {
            if (alive.expired())
                return;
            // Reads have no body, so the parameters come from the query alone.
            const auto parameters = guestRequestParameters(request.requestId, QString(), query);
            if (!parameters)
                return;
            std::move(m_registry.subscribeGuestServerConfig())
                .thenValue([this, request, subscribe, type,
                            parameters = *parameters](const std::shared_ptr<DocumentModel>& model) {
                    // The subscribe flag is kept on the guest route too, so a client without a
                    // login can follow the settings and not just read them once.
                    getElementListImpl(model, request, subscribe, type, parameters);
                })
                .thenError([this, alive, request](const Futures::exception_wrapper& error) {
                    // The weak pointer was taken when the request arrived, so it tells whether
                    // that same back end still exists when the error turns up.
                    if (!alive.expired())
                        sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                                        QString::fromStdString(error.what()));
                });
        });
        return;
    }
    validateToken(request, document,
                  [this, request, subscribe, document, type, query](const std::shared_ptr<ConnectionOwner>& owner,
                                                                    const Korrin::UserAndToken& identity) {
                      const QVariantMap parameters = requestParameters(QString(), query);
                      // Built before the routes divide because three places use it: directly for
                      // documents other than canvases, and as the fallback of both the streamed
                      // and the one-time view read.
                      const auto fromModel = [this, request, subscribe, document, type, parameters, owner, identity] {
                          return documentFor(subscribe, owner, identity.user, document)
                              .thenValue([this, request, subscribe, document, type, parameters](const std::shared_ptr<DocumentModel>& model) {
                                  getElementListImpl(requireModel(model, document), request, subscribe, type, parameters);
                              });
                      };
                      if (document.docType != GCI_CANVAS)
                          return fromModel();
                      // A caller without a model of the canvas streams a list from the server's tree.
                      if (subscribe)
                          return m_registry
                              .streamFromView(owner, document.docId, request.requestId,
                                              [request, kind = elementType(type), parameters](
                                                  CanvasView& view, std::function<bool()> mayRead,
                                                  std::function<Futures::Future<Futures::Unit>()> caughtUp) {
                                                  // The parameters travel along to the view, unlike in
                                                  // getElement, whose view callback passes just the
                                                  // type and id. A filter in the query therefore
                                                  // reaches the view and the model alike.
                                                  return view.answerListStream(request.requestId, kind, parameters,
                                                                               std::move(mayRead),
                                                                               std::move(caughtUp));
                                              })
                              .thenValue([fromModel](bool answered) {
                                  // With false the list is streamed from the document model
                                  // instead: documentFor gets subscribe true and
                                  // getElementListImpl calls subscribeElementList.
                                  return answered ? Futures::makeFuture() : fromModel();
                              });
                      return m_registry
                          .readFromView(owner, document.docId,
                                        [request, kind = elementType(type), parameters](CanvasView& view) {
                                            // The callback captures copies and no `this`, so it
                                            // depends on nothing but the view it is given.
                                            return view.answerList(request.requestId, kind, parameters);
                                        })
                          .thenValue([fromModel](bool answered) {
                              // Here the fallback reads once: documentFor chooses readDocument and
                              // getElementListImpl calls getElementList.
                              return answered ? Futures::makeFuture() : fromModel();
                          });
                  });
}

// The parameters decide between two kinds of work: with a source canvas named, a widget is cloned,
// otherwise a new element is made. Only notes on a canvas are offered to the server's tree; the
// rest are made by the document model.
void Calloway::createElement(Request request, DocumentLocator document, FxElementType type, QString params,
                             QString query)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug,
                            "Calloway::createElement # requestId: %d document: %d, %s type: %d, query: %s",
                            request.requestId, int(document.docType), document.docId.toUtf8().constData(), int(type),
                            queryLogText(query).constData());
    validateToken(request, document,
                  [this, request, document, type, params, query](const std::shared_ptr<ConnectionOwner>& owner,
                                                                 const Korrin::UserAndToken& identity) {
                      // Placed before the clone test as well, so a clone into a canvas is refused
                      // too while the storage fails.
                      refuseChangeWhileStoreFails(document.docType);
                      const QVariantMap parameters = requestParameters(params, query);
                      // The test is for the key, not for a value: source_canvas_id present but
                      // empty still enters cloneWidget and is rejected there as a bad request. The
                      // element type of the route is not passed on, so it has no effect on a
                      // clone.
                      if (parameters.contains(QStringLiteral("source_canvas_id")))
                          return cloneWidget(request, document, parameters, owner, identity);
                      const auto fromModel = [this, request, document, type, parameters, owner, identity] {
                          return m_registry.subscribeDocument(owner, identity.user, document.docId, document.docType)
                              .thenValue([this, request, document, type, parameters](const std::shared_ptr<DocumentModel>& model) {
                                  createElementImpl(requireModel(model, document), request, type, parameters);
                              });
                      };
                      // Resolved once and used twice, for the choice of route and inside the view
                      // callback.
                      const std::type_index kind = elementType(type);
                      if (document.docType != GCI_CANVAS || kind != sNoteWidgetType)
                          return fromModel();
                      // A note made by a caller without a model of the canvas is made on the server's tree.
                      return m_registry
                          .editFromView(owner, document.docId,
                                        [request, kind, parameters](CanvasView& view, bool mayEdit) {
                                            // As with a change, the view receives mayEdit and
                                            // decides the answer itself; a true result also covers
                                            // the case where that answer is a refusal.
                                            return view.answerCreate(request.requestId, kind, parameters, mayEdit);
                                        })
                          .thenValue([fromModel](bool answered) {
                              return answered ? Futures::makeFuture() : fromModel();
                          });
                  });
}

// Fetches the source canvas first and the destination inside its continuation, so both models are
// at hand when the clone hook is called. Failures past the parameter check are answered here and
// leave the returned future successful, so the caller has nothing more to send.
Futures::Future<Futures::Unit> Calloway::cloneWidget(Request request, DocumentLocator destination,
                                                     const QVariantMap& parameters,
                                                     const std::shared_ptr<ConnectionOwner>& owner,
                                                     const Korrin::UserAndToken& identity)
{
    const QString sourceCanvasId = parameters.value(QStringLiteral("source_canvas_id")).toString();
    const QString sourceWidgetId = parameters.value(QStringLiteral("source_widget_id")).toString();
    // Both ids are needed, and a missing key reads as an empty string. The error travels as a
    // failed future, which the caller receives in the same way as a failure from the registry.
    if (sourceCanvasId.isEmpty() || sourceWidgetId.isEmpty())
        return Futures::makeFuture<Futures::Unit>(RestapiError(
            QStringLiteral("source_canvas_id and source_widget_id are required"), GCI_BAD_REQUEST));
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug,
                            "Calloway::cloneWidget # requestId: %d source canvas: %s, widget: %s -> dest canvas: %s",
                            request.requestId, sourceCanvasId.toUtf8().constData(),
                            sourceWidgetId.toUtf8().constData(), destination.docId.toUtf8().constData());
    const QString noCanvas = QStringLiteral("Failed to access canvas documents");
    // Without a connection the owner cannot subscribe to the canvases. The reply is sent at once,
    // and the completed future tells the caller that the request is finished.
    if (!owner->connection()) {
        sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR, noCanvas);
        return Futures::makeFuture();
    }
    // Copied because identity is a reference and the continuations below may run after this
    // function has returned.
    const Korrin::User user = identity.user;
    // One weak pointer serves the whole chain; each step captures it and tests it anew, since the
    // back end can stop between two steps.
    const std::weak_ptr<void> alive = m_lifetime.weak();
    return m_registry.subscribeDocument(owner, user, sourceCanvasId, GCI_CANVAS)
        .via(mainThreadExecutor())
        .thenValue([this, alive, request, destination, parameters, owner, user, sourceWidgetId,
                    noCanvas](const std::shared_ptr<DocumentModel>& source) {
            // If this throws, the destination is not fetched. The outer error step then finds the
            // back end expired as well and sends nothing.
            requireAlive(alive);
            // The inner lambda captures source, which keeps the source model alive while the
            // destination is being fetched. The inner future is returned, so the outer chain waits
            // for it.
            return m_registry.subscribeDocument(owner, user, destination.docId, destination.docType)
                .via(mainThreadExecutor())
                .thenValue([this, alive, request, parameters, source, sourceWidgetId,
                            noCanvas](const std::shared_ptr<DocumentModel>& target) {
                    requireAlive(alive);
                    const auto& f = m_registry.factories();
                    // The order protects the calls: a null model is not dereferenced and an unset
                    // hook is not invoked. The reference to the factories is fine to capture
                    // because the lambda does not outlive this step.
                    const auto isCanvas = [&f](const std::shared_ptr<DocumentModel>& model) {
                        return model && f.isWidgetTreeModel && f.isWidgetTreeModel(*model);
                    };
                    // A missing source, a missing destination, a document that is no canvas and an
                    // unset clone hook all give the same reply. Returning here keeps the hook from
                    // running on a null target.
                    if (!isCanvas(source) || !isCanvas(target) || !f.cloneWidgetFromSource)
                        return sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR, noCanvas);
                    // The target's model gets the request and answers it. The source is passed as
                    // a shared_ptr, not as a reference, so the hook can hold on to it if its work
                    // goes on later.
                    f.cloneWidgetFromSource(*target, request, source, sourceWidgetId, parameters);
                })
                .thenError([this, alive, request](const Futures::exception_wrapper& error) {
                    // Handles the failure here, so the inner future ends well and the outer error
                    // step stays idle. If the destination cannot be fetched, for example, this
                    // step sends the one error reply and the step below sends none.
                    if (!alive.expired())
                        sendErrorStatus(request.requestId, error);
                });
        })
        .thenError([this, alive, request](const Futures::exception_wrapper& error) {
            // Covers what the inner step cannot see: a failed fetch of the source canvas, or an
            // exception thrown before the inner chain was set up.
            if (!alive.expired())
                sendErrorStatus(request.requestId, error);
        });
}

// Keeps the choice between following and reading in one place for getElement and getElementList.
// Its flag must match the one given to the Impl helper afterwards, so that a subscription to
// elements runs on a document that was itself subscribed.
Futures::Future<std::shared_ptr<DocumentModel>> Calloway::documentFor(bool subscribe,
                                                                     const std::shared_ptr<ConnectionOwner>& owner,
                                                                     const Korrin::User& user,
                                                                     const DocumentLocator& document)
{
    if (subscribe)
        return m_registry.subscribeDocument(owner, user, document.docId, document.docType);
    return m_registry.readDocument(owner, user, document.docId, document.docType);
}

// The model must not be null; getElement ensures this with requireModel. The model receives the
// request itself and sends the reply, so nothing is returned here.
void Calloway::getElementImpl(const std::shared_ptr<DocumentModel>& model, Request request, bool subscribe,
                              ElementLocator element, const QVariantMap& parameters)
{
    if (subscribe)
        model->subscribeElement(request, elementType(element.elementType), element.elementId, parameters);
    else
        model->getElement(request, elementType(element.elementType), element.elementId, parameters);
}

// Shared by the guest's settings route and the token route, so both end in the same call on the
// model. The permission to change is left to the model that receives it.
void Calloway::setElementImpl(const std::shared_ptr<DocumentModel>& model, Request request, ElementLocator element,
                              const QVariantMap& parameters)
{
    model->setElement(request, elementType(element.elementType), element.elementId, parameters);
}

// Needs a valid model, which deleteElement secures with requireModel. It is the route for
// documents other than canvases and for deletions the view left unanswered.
void Calloway::deleteElementImpl(const std::shared_ptr<DocumentModel>& model, Request request,
                                 ElementLocator element, const QVariantMap& parameters)
{
    model->deleteElement(request, elementType(element.elementType), element.elementId, parameters);
}

// The wire type is turned into the type_index the model works with on either branch; the flag
// merely decides between a lasting subscription and a single answer.
void Calloway::getElementListImpl(const std::shared_ptr<DocumentModel>& model, Request request, bool subscribe,
                                  FxElementType type, const QVariantMap& parameters)
{
    if (subscribe)
        model->subscribeElementList(request, elementType(type), parameters);
    else
        model->getElementList(request, elementType(type), parameters);
}

// A new element has no id yet, so unlike the other helpers for single elements this one takes the
// bare type instead of an ElementLocator.
void Calloway::createElementImpl(const std::shared_ptr<DocumentModel>& model, Request request, FxElementType type,
                                 const QVariantMap& parameters)
{
    model->createElement(request, elementType(type), parameters);
}

} // namespace Calloway
