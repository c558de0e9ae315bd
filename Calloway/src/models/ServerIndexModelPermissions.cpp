// Folder permission reads and changes of ServerIndexModel, through the authentication service.
#include "Calloway/models/ServerIndexModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/rest/JsonSerializeHelpers.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"
#include "ferrow/ThreadAffinity.h"
#include "futures/Collect.h"

#include <stdexcept>
#include <vector>

namespace Calloway {

// Parses the request's parameters and hands the typed change to the overload below. get() rethrows
// a parse failure, and the catch answers it with GCI_BAD_REQUEST; what the overload itself throws
// before its calls are under way ends there too.
void ServerIndexModel::setPermissions(const Request& request, const QString& folderId, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    try {
        ResourcePermissions change = parseResoursePermissions(parameters).get();
        setPermissions(request, folderId, change);
    } catch (const std::exception& e) {
        m_backEnd.sendErrorStatus(request.requestId, GCI_BAD_REQUEST, QString::fromUtf8(e.what()));
    }
}

void ServerIndexModel::setPermissions(const Request& request, const QString& folderId,
                                      const ResourcePermissions& change)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Folders have no link permission: a change of it alone changes nothing.
    const bool empty = change.users.empty() && change.groups.empty() && change.removedGroups.empty() &&
                       change.removedUsers.empty() && !change.editorsCanShare;
    // With nothing to write, the request is answered like a plain read, so the client still gets
    // the folder's present permissions.
    if (empty) {
        answerPermissions(request, folderId);
        return;
    }
    // Thrown, not answered: a caller of this overload must catch it, as the one above does.
    if (!m_authHandler)
        throw std::runtime_error("No authentication service");
    Korrin::ActingUser acting;
    acting.user = m_user;
    acting.ipAddress = request.remoteAddr;
    const QByteArray id = folderId.toUtf8();
    // One future per single change, none waiting for the one before: two groups set and one user
    // removed make three calls, which may finish in any order.
    std::vector<Futures::Future<Futures::Unit>> calls;
    // Presence decides, not the value: a given false is written as well.
    if (change.editorsCanShare)
        calls.push_back(m_authHandler->setFolderEditorsCanShare(id, *change.editorsCanShare, acting));
    for (const auto& [groupId, level] : change.groups)
        calls.push_back(m_authHandler->setFolderGroupPermission(groupId, id, level.permission, acting));
    for (const auto& [userId, level] : change.users)
        calls.push_back(m_authHandler->setFolderUserPermission(userId, id, level.permission, acting));
    for (int groupId : change.removedGroups)
        calls.push_back(m_authHandler->clearFolderGroupPermission(groupId, id, acting));
    for (int userId : change.removedUsers)
        calls.push_back(m_authHandler->clearFolderUserPermission(userId, id, acting));
    // collectAll waits for every call, failed or not, and the outcomes are then read on the main
    // thread. The request and folder id are captured by copy, because the caller's references may
    // be gone by then.
    Futures::collectAll(std::move(calls))
        .via(m_backEnd.mainThreadExecutor())
        .thenValue([use = Use(*this), request, folderId](std::vector<Futures::Try<Futures::Unit>> outcomes) {
            QString failures;
            // One success is enough: the answer is then the folder's permissions, read anew. The
            // error status goes out only when no call succeeded.
            for (const auto& outcome : outcomes) {
                if (outcome.hasValue()) {
                    use->answerPermissions(request, folderId);
                    return;
                }
                if (!outcome.hasException())
                    failures += QStringLiteral("no exception;");
                else if (const auto* e = outcome.exception().get_exception())
                    failures += QString::fromUtf8(e->what());
                else
                    failures += QStringLiteral("null exception;");
            }
            // A lone failure is reported with its own text; with two or more, the joined texts
            // follow a common prefix.
            use->m_backEnd.sendErrorStatus(request.requestId, GCI_BAD_REQUEST,
                                           outcomes.size() > 1
                                               ? QStringLiteral("All request(s) have failed: %1").arg(failures)
                                               : failures);
        });
}

void ServerIndexModel::answerPermissions(const Request& request, const QString& folderId)
{
    // thenTry takes value and failure alike, so either outcome of the read leads to an answer.
    getPermissions(folderId).thenTry([use = Use(*this), requestId = request.requestId](Futures::Try<QJsonObject>&& read) {
        if (read.hasValue())
            use->m_backEnd.sendJson(requestId, read.value());
        else
            use->sendFailure(requestId, read.exception());
    });
}

Futures::Future<QJsonObject> ServerIndexModel::getPermissions(const QString& folderId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Returned as a failed future instead of thrown, so answerPermissions reports it by the same
    // path as a failed read.
    if (!m_authHandler)
        return Futures::makeFuture<QJsonObject>(std::runtime_error("No authentication service"));
    // No address is set here, as this method is given no request.
    Korrin::ActingUser acting;
    acting.user = m_user;
    return m_authHandler->folderPermissions(folderId.toUtf8(), acting)
        .via(m_backEnd.mainThreadExecutor())
        .thenValue([](const Korrin::ResourcePermissions& permissions) { return serializePermissions(permissions, 0); });
}

} // namespace Calloway
