/*
 * Reads and changes the permissions of a canvas through the auth handler. A change is parsed,
 * split into one handler call per setting, group or user, and answered when all the calls have
 * finished. If at least one succeeded, or if there was nothing to change, the answer is the
 * permission object read afresh, so the client sees what holds now.
 */
#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/Request.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/rest/JsonSerializeHelpers.h"
#include "Calloway/models/CanvasListModelPrivate.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"
#include "futures/Collect.h"

#include <exception>
#include <vector>

namespace Calloway {

Futures::Future<QJsonObject> CanvasListModel::D::getPermissions(const QString& canvasId)
{
    const QByteArray id = canvasId.toUtf8();
    // A read counts the canvas as opened through its link, as the sync server does for a canvas opened by id.
    Korrin::ActingUser actor{actingUser_, QByteArray(), {id}};
    // The continuations capture the handler pointer and not this, so they do not touch the model,
    // but the handler must outlive them.
    Korrin::AuthHandler* auth = authHandler;
    return auth->canvasPermissions(id, actor).thenValue(
        [auth, id, actor](const Korrin::ResourcePermissions& permissions) {
            QJsonObject object = serializePermissions(permissions, 0);
            // The object is captured by value, and the lambda is mutable so that it can add the
            // link permission to its own copy. If either read fails, the returned future carries
            // the exception.
            return auth->canvasLinkPermission(id, actor).thenValue([object](Korrin::Permission link) mutable {
                object.insert(QStringLiteral("link_permission"), permissionToString(link));
                return object;
            });
        });
}

void CanvasListModel::D::setPermissions(const Request& request, const QString& canvasId,
                                        const QVariantMap& parameters)
{
    try {
        // The type of the third argument selects the other overload, so this is no recursion.
        // value() throws when the parameters gave no permissions. The catch also covers exceptions
        // thrown while the calls are being started, but not failures that arrive later through
        // futures.
        setPermissions(request, canvasId, parseResoursePermissions(parameters).value());
    } catch (const std::exception& error) {
        client.sendErrorStatus(request.requestId, GCI_BAD_REQUEST, QString::fromUtf8(error.what()));
    }
}

void CanvasListModel::D::sendPermissions(int requestId, const QString& canvasId)
{
    const std::weak_ptr<void> alive = listenerReference.weak();
    getPermissions(canvasId)
        .via(client.mainThreadExecutor())
        .thenTry([this, alive, requestId](Futures::Try<QJsonObject>&& result) {
            if (alive.expired())
                return;
            if (result.hasException())
                client.sendErrorStatus(requestId, result.exception());
            else
                client.sendJson(requestId, result.value());
        });
}

void CanvasListModel::D::setPermissions(const Request& request, const QString& canvasId,
                                        const ResourcePermissions& change)
{
    const int requestId = request.requestId;
    // A request that changes nothing acts as a read.
    if (change == ResourcePermissions()) {
        sendPermissions(requestId, canvasId);
        return;
    }
    const QByteArray id = canvasId.toUtf8();
    // Unlike a read, a change carries the request's remote address and does not count the canvas
    // as opened through its link.
    const Korrin::ActingUser actor{actingUser_, request.remoteAddr, {}};
    // The calls are started one after another without waiting for results, and a failure does not
    // undo the others.
    std::vector<Futures::Future<Futures::Unit>> calls;
    if (change.editorsCanShare)
        calls.push_back(authHandler->setCanvasEditorsCanShare(id, *change.editorsCanShare, actor));
    if (change.linkPermission)
        calls.push_back(authHandler->setCanvasLinkPermission(id, *change.linkPermission, actor));
    for (const auto& [groupId, level] : change.groups)
        calls.push_back(authHandler->setCanvasGroupPermission(groupId, id, level.permission, actor));
    for (const auto& [userId, level] : change.users)
        calls.push_back(authHandler->setCanvasUserPermission(userId, id, level.permission, actor));
    for (int groupId : change.removedGroups)
        calls.push_back(authHandler->clearCanvasGroupPermission(groupId, id, actor));
    for (int userId : change.removedUsers)
        calls.push_back(authHandler->clearCanvasUserPermission(userId, id, actor));

    const std::weak_ptr<void> alive = listenerReference.weak();
    // collectAll delivers a Try for each call instead of failing at the first exception, so
    // thenValue is enough here and the outcomes are examined one by one.
    Futures::collectAll(std::move(calls))
        .via(client.mainThreadExecutor())
        .thenValue([this, alive, use = use(), requestId, canvasId](std::vector<Futures::Try<Futures::Unit>> outcomes) {
            if (alive.expired())
                return;
            QString failures;
            bool anySucceeded = false;
            for (const auto& outcome : outcomes) {
                if (!outcome.hasException()) {
                    anySucceeded = true;
                    failures += QStringLiteral("no exception;");
                } else if (const std::exception* error = outcome.exception().get_exception()) {
                    failures += QString::fromUtf8(error->what());
                } else {
                    failures += QStringLiteral("null exception;");
                }
            }
            // With three calls of which two fail, the client gets the current permissions and no
            // failure text. A single failed call is reported with its own text, and several failed
            // calls with their texts joined after a common prefix.
            if (anySucceeded)
                sendPermissions(requestId, canvasId);
            else if (outcomes.size() == 1)
                client.sendErrorStatus(requestId, GCI_BAD_REQUEST, failures);
            else
                client.sendErrorStatus(requestId, GCI_BAD_REQUEST,
                                       QStringLiteral("All request(s) have failed: %1").arg(failures));
        });
}

} // namespace Calloway
