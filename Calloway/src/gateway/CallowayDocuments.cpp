// The document operations of the REST back end: read, list, create, change and delete documents through
// the list model of their type, and the canvas colour presets through the canvas model.
#include "Calloway/gateway/Calloway.h"

#include "Calloway/gateway/QueryLogText.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/registry/ConnectionOwner.h"
#include "Calloway/registry/DocumentListModel.h"
#include "Calloway/registry/DocumentModel.h"

#include "accounts/AuthRecords.h"
#include "documents/DocumentStorage.h"
#include "server/KorrinServer.h"
#include "ferrow/Trace.h"

namespace Calloway {

namespace {

// A missing "action" key yields an invalid QVariant, whose string is empty, so a request without
// an action matches none of the special names and takes the ordinary document route. The callers
// compare the result exactly, case included.
QString actionOf(const QVariantMap& parameters)
{
    return parameters.value(QStringLiteral("action")).toString();
}

} // namespace

// Turns a parse failure into a reply for requests without a login. These run as bare tasks on the
// main thread, with no validateToken callback around the parsing. An empty optional means the
// error has already been sent, so the caller must simply return; another reply would answer the
// same request twice.
std::optional<QVariantMap> Calloway::guestRequestParameters(int requestId, const QString& params,
                                                            const QString& query)
{
    try {
        return requestParameters(params, query);
    } catch (const RestapiError& error) {
        // RestapiError alone is caught because it carries the status code the reply needs; an
        // exception of another type passes through to the caller.
        sendErrorStatus(requestId, error.code(), QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

// Guards continuations that captured `this`: the back end may be gone by the time a registry
// future completes, and a raw pointer does not keep it alive. The throw skips the rest of the step
// and leaves the chain failed. Call it after the hop to the main thread and before the first use
// of a member.
void Calloway::requireAlive(const std::weak_ptr<void>& alive)
{
    if (alive.expired())
        throw std::runtime_error("The REST back end has stopped");
}

// The changing operations call this before they fetch a model, so a change that cannot be stored
// is turned away with GCI_SERVICE_UNAVAILABLE before it reaches the model in memory.
void Calloway::refuseChangeWhileStoreFails(FxDocumentType docType) const
{
    // Server settings are exempt: a change of GCI_SERVER_CONFIG returns here without a look at the
    // storage, so it goes ahead even while writes fail.
    if (docType == GCI_SERVER_CONFIG)
        return;
    // The local shared_ptr holds the storage for the length of the check. Without a storage no
    // failure can be reported, and the change is let through.
    const std::shared_ptr<Korrin::DocumentStorage> storage = m_server.storage();
    if (storage && storage->writesFailing())
        throw RestapiError(QStringLiteral("The server cannot store changes now: its last write to the storage failed "
                                          "(a full disk?). Reading goes on; try the change again later"),
                           GCI_SERVICE_UNAVAILABLE);
}

// Returns the same pointer it was given, so a caller can check and use the model in one
// expression. A null model counts as "not a canvas" here and gives a bad request, unlike
// requireModel, which reports it as not found.
std::shared_ptr<DocumentModel> Calloway::requireCanvasModel(const std::shared_ptr<DocumentModel>& model,
                                                             const QString& docId) const
{
    const auto& f = m_registry.factories();
    // The factories are optional hooks. The order of the tests matters: the model is tested before
    // it is dereferenced, and the hook before it is called. An unset hook ends in the same error
    // as a model of the wrong kind.
    if (!model || !f.isWidgetTreeModel || !f.isWidgetTreeModel(*model))
        throw RestapiError(QStringLiteral("Document %1 is not a canvas").arg(docId), GCI_BAD_REQUEST);
    return model;
}

// Stands between a registry lookup and the element helpers, which dereference the model without a
// test of their own. The throw fails the surrounding future chain instead.
std::shared_ptr<DocumentModel> Calloway::requireModel(const std::shared_ptr<DocumentModel>& model,
                                                       const DocumentLocator& locator)
{
    // The two-argument arg() fills both places in one pass, so a document id that itself contains
    // "%1" is printed as it stands.
    if (!model)
        throw RestapiError(QStringLiteral("%1 %2 was not found").arg(fxDoctypeDisplayName(locator.docType), locator.docId),
                           GCI_NOT_FOUND);
    return model;
}

// Two routes lead from here: the colour presets are read from the canvas model and answered once
// as JSON, while an ordinary read is handed to the list model of the type, which gets the whole
// request and answers it.
void Calloway::getDocument(Request request, bool subscribe, DocumentLocator locator, QString query)
{
    // The enum and bool values are cast to int to match %d in a variadic call. The temporary byte
    // arrays behind constData() live until the end of this statement, long enough for the trace.
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug,
                            "Calloway::getDocument # requestId: %d, subscribe: %d, Document: %d, %s query: %s",
                            request.requestId, int(subscribe), int(locator.docType), locator.docId.toUtf8().constData(),
                            queryLogText(query).constData());
    validateToken(request, locator,
                  [this, request, subscribe, locator, query](const std::shared_ptr<ConnectionOwner>& owner,
                                                             const Korrin::UserAndToken& identity) {
                      const QVariantMap parameters = requestParameters(QString(), query);
                      if (actionOf(parameters) == QLatin1String("color-presets")) {
                          // The presets belong to a canvas, so the lookup asks for GCI_CANVAS
                          // whatever type the locator names. The continuation uses members of this
                          // object, hence the hop to the main thread and the lifetime check that
                          // follows.
                          return m_registry.subscribeDocument(owner, identity.user, locator.docId, GCI_CANVAS)
                              .via(mainThreadExecutor())
                              .thenValue([this, alive = m_lifetime.weak(), request,
                                          locator](const std::shared_ptr<DocumentModel>& model) {
                                  requireAlive(alive);
                                  const auto canvas = requireCanvasModel(model, locator.docId);
                                  const auto& f = m_registry.factories();
                                  // An unset hook is reported as not implemented; calling an empty
                                  // std::function would throw std::bad_function_call instead.
                                  if (!f.colorPresets)
                                      throw RestapiError(QStringLiteral("Not implemented"), GCI_NOT_IMPLEMENTED);
                                  sendJson(request.requestId, f.colorPresets(*canvas));
                              });
                      }
                      // This continuation captures no `this`, so unlike the presets route it needs
                      // neither the lifetime check nor the hop to the main thread.
                      return m_registry.subscribeDocumentList(owner, identity.user, locator.docType)
                          .thenValue([request, subscribe, locator, parameters](const std::shared_ptr<DocumentListModel>& model) {
                              if (subscribe)
                                  model->subscribeDocument(request, locator.docId, parameters);
                              else
                                  model->getDocument(request, locator.docId, parameters);
                          });
                  });
}

void Calloway::getDocumentList(Request request, bool subscribe, FxDocumentType docType, QString query)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug,
                            "Calloway::getDocumentList # requestId: %d, subscribe: %d, docType: %d %s",
                            request.requestId, int(subscribe), int(docType), queryLogText(query).constData());
    // A list has no single document to check, so the locator handed to validateToken carries the
    // type and leaves the id empty.
    validateToken(request, DocumentLocator{QString(), docType},
                  [this, request, subscribe, docType, query](const std::shared_ptr<ConnectionOwner>& owner,
                                                             const Korrin::UserAndToken& identity) {
                      const QVariantMap parameters = requestParameters(QString(), query);
                      return m_registry.subscribeDocumentList(owner, identity.user, docType)
                          .thenValue([request, subscribe, parameters](const std::shared_ptr<DocumentListModel>& model) {
                              if (subscribe)
                                  model->subscribeDocumentList(request, parameters);
                              else
                                  model->getDocumentList(request, parameters);
                          });
                  });
}

// The checks come in a different order on the two routes. A guest's parameters are parsed before
// the storage is checked, while with a token the storage check comes first. If both would fail,
// the guest gets the parse error and the logged-in user the storage error.
void Calloway::createDocument(Request request, FxDocumentType docType, QString params, QString query)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug,
                            "Calloway::createDocument # requestId: %d, docType: %d, query: %s", request.requestId,
                            int(docType), queryLogText(query).constData());
    // Both conditions must hold: an account creation that does carry a token goes through
    // validateToken like the other types.
    if (request.authToken.isEmpty() && docType == GCI_USER) {
        // Sign-up and the other account actions that need no login go to the guest's users model.
        mainThreadExecutor()->add([this, alive = m_lifetime.weak(), request, params, query] {
            if (alive.expired())
                return;
            const auto parameters = guestRequestParameters(request.requestId, params, query);
            if (!parameters)
                return;
            try {
                // This runs before the future chain below exists, so its thenError could not catch
                // the exception; the error has to be answered on the spot.
                refuseChangeWhileStoreFails(GCI_USER);
            } catch (const RestapiError& error) {
                sendErrorStatus(request.requestId, error.code(), QString::fromUtf8(error.what()));
                return;
            }
            // The parameters are copied out of the local optional, which is gone once this task
            // returns. The error step sits last, so it covers a failed subscription as well as an
            // exception thrown by createDocument.
            std::move(m_registry.subscribeGuestUsersModel())
                .thenValue([request, parameters = *parameters](const std::shared_ptr<DocumentListModel>& model) {
                    model->createDocument(request, parameters);
                })
                .thenError([this, alive, request](const Futures::exception_wrapper& error) {
                    if (!alive.expired())
                        sendErrorStatus(request.requestId, error);
                });
        });
        return;
    }
    validateToken(request, DocumentLocator{QString(), docType},
                  [this, request, docType, params, query](const std::shared_ptr<ConnectionOwner>& owner,
                                                          const Korrin::UserAndToken& identity) {
                      // Checked before parsing and before the model is fetched, so a refused
                      // creation leaves the list model untouched.
                      refuseChangeWhileStoreFails(docType);
                      const QVariantMap parameters = requestParameters(params, query);
                      return m_registry.subscribeDocumentList(owner, identity.user, docType)
                          .thenValue([request, parameters](const std::shared_ptr<DocumentListModel>& model) {
                              model->createDocument(request, parameters);
                          });
                  });
}

void Calloway::setDocument(Request request, DocumentLocator locator, QString params, QString query)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug,
                            "Calloway::setDocument # requestId: %d, document: %d, %s, query: %s", request.requestId,
                            int(locator.docType), locator.docId.toUtf8().constData(), queryLogText(query).constData());
    validateToken(request, locator,
                  [this, request, locator, params, query](const std::shared_ptr<ConnectionOwner>& owner,
                                                          const Korrin::UserAndToken& identity) {
                      refuseChangeWhileStoreFails(locator.docType);
                      const QVariantMap parameters = requestParameters(params, query);
                      const QString action = actionOf(parameters);
                      // These two actions change the canvas presets; other values of action,
                      // unknown ones included, stay in the parameters and go to the list model's
                      // setDocument below.
                      if (action == QLatin1String("color-presets") || action == QLatin1String("reset-color-presets")) {
                          const bool reset = action == QLatin1String("reset-color-presets");
                          return m_registry.subscribeDocument(owner, identity.user, locator.docId, GCI_CANVAS)
                              .via(mainThreadExecutor())
                              .thenValue([this, alive = m_lifetime.weak(), locator, parameters,
                                          reset](const std::shared_ptr<DocumentModel>& model) {
                                  requireAlive(alive);
                                  const auto canvas = requireCanvasModel(model, locator.docId);
                                  const auto& f = m_registry.factories();
                                  // Tests just the hook that will be called: "reset-color-presets"
                                  // needs resetColorPresetsToServerDefaults, "color-presets" needs
                                  // setColorPresets. The hooks take different arguments, so each
                                  // is turned into a bool to give both branches one type.
                                  if (!(reset ? bool(f.resetColorPresetsToServerDefaults) : bool(f.setColorPresets)))
                                      throw RestapiError(QStringLiteral("Not implemented"), GCI_NOT_IMPLEMENTED);
                                  // A reset ignores the request's parameters; a set passes them on
                                  // whole. Either way the resulting presets flow into the next
                                  // step, which sends them back as the reply.
                                  return reset ? f.resetColorPresetsToServerDefaults(*canvas)
                                               : f.setColorPresets(*canvas, parameters);
                              })
                              .via(mainThreadExecutor())
                              .thenValue([this, alive = m_lifetime.weak(), request](const QJsonValue& presets) {
                                  // Checked again because the back end may have stopped between
                                  // the change and this step; a reply now would go through a dead
                                  // object.
                                  requireAlive(alive);
                                  sendJson(request.requestId, presets);
                              });
                      }
                      return m_registry.subscribeDocumentList(owner, identity.user, locator.docType)
                          .thenValue([request, locator, parameters](const std::shared_ptr<DocumentListModel>& model) {
                              model->setDocument(request, locator.docId, parameters);
                          });
                  });
}

// Deletion takes its parameters from the query alone; the parser gets an empty string in place of
// a body.
void Calloway::deleteDocument(Request request, DocumentLocator locator, QString query)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "Calloway::deleteDocument # requestId: %d, document: %d, %s %s",
                            request.requestId, int(locator.docType), locator.docId.toUtf8().constData(),
                            queryLogText(query).constData());
    validateToken(request, locator,
                  [this, request, locator, query](const std::shared_ptr<ConnectionOwner>& owner,
                                                  const Korrin::UserAndToken& identity) {
                      refuseChangeWhileStoreFails(locator.docType);
                      const QVariantMap parameters = requestParameters(QString(), query);
                      return m_registry.subscribeDocumentList(owner, identity.user, locator.docType)
                          .thenValue([request, locator, parameters](const std::shared_ptr<DocumentListModel>& model) {
                              model->deleteDocument(request, locator.docId, parameters);
                          });
                  });
}

} // namespace Calloway
