#include "accounts/AuthHandler.h"

#include "accounts/AccountHost.h"
#include "accounts/ActingUser.h"
#include "accounts/AuditLog.h"
#include "accounts/UserManager.h"
#include "core/KorrinErrors.h"
#include "sql/SqlConnection.h"

#include <fnmatch.h>

namespace Korrin {

namespace {

template <typename T>
std::vector<T> toVector(const QList<T>& list)
{
    return std::vector<T>(list.begin(), list.end());
}

// The text after the last at sign, or the whole text without one.
QString emailDomain(const QString& email)
{
    const int at = email.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? email : email.mid(at + 1);
}

// Whether the whole domain matches one of the shell-style patterns, case-sensitively.
bool domainAllowed(const QString& domain, const QStringList& patterns)
{
    const QByteArray text = domain.toUtf8();
    for (const QString& pattern : patterns) {
        if (fnmatch(pattern.toUtf8().constData(), text.constData(), 0) == 0)
            return true;
    }
    return false;
}

bool isGuest(const User& user)
{
    return user.id == UserManager::defaultGuestUserWithoutGroups().id;
}

} // namespace

Futures::Future<User> AuthHandler::findUserById(int userId, const User& actor)
{
    if (auto error = activeUserError(actor))
        return Futures::makeFuture<User>(std::move(error));
    return m_services.users->findUserById(userId);
}

Futures::Future<Group> AuthHandler::findGroupById(int groupId, const User& actor)
{
    if (auto error = activeUserError(actor))
        return Futures::makeFuture<Group>(std::move(error));
    return m_services.users->findGroupById(groupId);
}

// The guest stands for callers who are not logged in: they do not get the account lists.
Futures::Future<std::vector<User>> AuthHandler::listUsers(const User& actor)
{
    if (auto error = activeUserError(actor))
        return Futures::makeFuture<std::vector<User>>(std::move(error));
    if (isGuest(actor))
        return Futures::makeFuture<std::vector<User>>(PermissionDeniedError("Not allowed"));
    return m_services.users->listUsers().thenValue([](QList<User> users) { return toVector(users); });
}

Futures::Future<std::vector<User>> AuthHandler::groupMembers(int groupId, const User& actor)
{
    if (auto error = activeUserError(actor))
        return Futures::makeFuture<std::vector<User>>(std::move(error));
    if (isGuest(actor))
        return Futures::makeFuture<std::vector<User>>(PermissionDeniedError("Not allowed"));
    return m_services.users->groupMembers(groupId).thenValue([](QList<User> users) { return toVector(users); });
}

Futures::Future<std::vector<Group>> AuthHandler::listGroups(const User& actor)
{
    if (auto error = activeUserError(actor))
        return Futures::makeFuture<std::vector<Group>>(std::move(error));
    if (isGuest(actor))
        return Futures::makeFuture<std::vector<Group>>(PermissionDeniedError("Not allowed"));
    return m_services.users->listGroups().thenValue([](QList<Group> groups) { return toVector(groups); });
}

Futures::Future<UserAndEmailConfirmToken> AuthHandler::createUser(UserFields fields, const ActingUser& actor)
{
    using Result = UserAndEmailConfirmToken;
    const bool admin = actor.user.admin;
    if (!admin) {
        const Settings settings = m_services.host->settings();
        if (fields.email && !domainAllowed(emailDomain(*fields.email), settings.whiteListDomains()))
            return Futures::makeFuture<Result>(PermissionDeniedError("Email domain not allowed"));
        if (fields.admin.value_or(false))
            return Futures::makeFuture<Result>(PermissionDeniedError("Not allowed"));
        if (settings.isAdminApprovalRequired()) {
            if (fields.approved.value_or(false))
                return Futures::makeFuture<Result>(PermissionDeniedError("Not allowed"));
            fields.approved = false;
        }
        if (fields.email && fields.password) {
            if (fields.needEmailConfirmation && !*fields.needEmailConfirmation)
                return Futures::makeFuture<Result>(PermissionDeniedError("Not allowed"));
            fields.needEmailConfirmation = true;
        }
    }
    if (auto error = activeUserError(actor.user))
        return Futures::makeFuture<Result>(std::move(error));

    UserManager& users = *m_services.users;
    Futures::Future<User> stored = Futures::makeFuture<User>(std::logic_error("unset"));
    const bool signUp = fields.email && !fields.email->isEmpty() && fields.needEmailConfirmation.value_or(false);
    if (fields.email && !fields.email->isEmpty() && (signUp || admin)) {
        // A pending registration of the address: a sign-up only gets a fresh token for it (its
        // password stays that of the first sign-up), while an administrator's creation replaces it
        // whole, so that no password of an unconfirmed sign-up reaches the account.
        UserFields replacement = fields;
        if (admin) {
            if (!replacement.password)
                replacement.password = ServerDocumentPassword();
            replacement.admin = replacement.admin.value_or(false);
            replacement.blocked = replacement.blocked.value_or(false);
            replacement.needEmailConfirmation = replacement.needEmailConfirmation.value_or(false);
            if (!replacement.approved)
                replacement.approved = !*replacement.needEmailConfirmation;
        }
        stored = users.findNotConfirmedUser(*fields.email)
                     .thenValue([&users, admin, replacement](User pending) {
                         if (!admin)
                             return Futures::makeFuture(std::move(pending));
                         return users.updateUser(pending.id, replacement);
                     })
                     .thenError(Futures::tag_t<NotFoundError>{},
                                [&users, fields](const NotFoundError&) { return users.createUser(fields); });
    } else {
        stored = users.createUser(fields);
    }
    Pending pending(this);
    return std::move(stored)
        .via(m_services.connection)
        .thenValue([this, actor, pending](User user) -> Futures::Future<Result> {
            if (user.needEmailConfirmation) {
                return m_services.users->createEmailConfirmToken(user.id, user.email)
                    .thenValue([this, actor, pending](Result created) {
                        if (m_services.auditLog)
                            m_services.auditLog->logRegisterUser(actor, created.user);
                        return created;
                    });
            }
            if (m_services.auditLog)
                m_services.auditLog->logCreateUser(actor, user);
            return Futures::makeFuture(Result{user, QString()});
        });
}

Futures::Future<User> AuthHandler::updateUser(int userId, UserFields fields, const ActingUser& actor)
{
    if (auto error = activeUserError(actor.user))
        return Futures::makeFuture<User>(std::move(error));
    if (actor.user.admin) {
        if (fields.needEmailConfirmation.value_or(false))
            return Futures::makeFuture<User>(PermissionDeniedError("Not allowed"));
    } else if (userId != actor.user.id || fields.admin.value_or(false) || fields.approved.value_or(false) ||
               fields.needEmailConfirmation || fields.email) {
        return Futures::makeFuture<User>(PermissionDeniedError("Not allowed"));
    }
    Pending pending(this);
    return m_services.users->updateUser(userId, fields).thenValue([this, actor, fields, pending](User user) {
        if (m_services.auditLog)
            m_services.auditLog->logUpdateUser(actor, user, fields);
        return user;
    });
}

// The administrator-only operations: the administrator check comes before the active-user rule.
Futures::exception_wrapper AuthHandler::adminError(const User& actor)
{
    if (!actor.admin)
        return Futures::exception_wrapper(PermissionDeniedError("Not allowed"));
    return activeUserError(actor);
}

Futures::Future<Futures::Unit> AuthHandler::deleteUser(int userId, const ActingUser& actor)
{
    if (auto error = adminError(actor.user))
        return Futures::makeFuture<Futures::Unit>(std::move(error));
    Pending pending(this);
    return m_services.users->deleteUser(userId).thenValue([this, actor, userId, pending](Futures::Unit) {
        if (m_services.auditLog)
            m_services.auditLog->logDeleteUser(actor, userId);
    });
}

Futures::Future<Group> AuthHandler::createGroup(GroupFields fields, const ActingUser& actor)
{
    if (auto error = adminError(actor.user))
        return Futures::makeFuture<Group>(std::move(error));
    Pending pending(this);
    return m_services.users->createGroup(fields).thenValue([this, actor, pending](Group group) {
        if (m_services.auditLog)
            m_services.auditLog->logCreateGroup(actor, group);
        return group;
    });
}

Futures::Future<Group> AuthHandler::updateGroup(int groupId, GroupFields fields, const ActingUser& actor)
{
    if (auto error = adminError(actor.user))
        return Futures::makeFuture<Group>(std::move(error));
    Pending pending(this);
    return m_services.users->updateGroup(groupId, fields).thenValue([this, actor, groupId, fields, pending](Group group) {
        if (m_services.auditLog)
            m_services.auditLog->logUpdateGroup(actor, groupId, fields);
        return group;
    });
}

Futures::Future<Futures::Unit> AuthHandler::deleteGroup(int groupId, const ActingUser& actor)
{
    if (auto error = adminError(actor.user))
        return Futures::makeFuture<Futures::Unit>(std::move(error));
    Pending pending(this);
    return m_services.users->deleteGroup(groupId).thenValue([this, actor, groupId, pending](Futures::Unit) {
        if (m_services.auditLog)
            m_services.auditLog->logDeleteGroup(actor, groupId);
    });
}

Futures::Future<Futures::Unit> AuthHandler::addUserToGroup(int userId, int groupId, const ActingUser& actor)
{
    if (auto error = adminError(actor.user))
        return Futures::makeFuture<Futures::Unit>(std::move(error));
    Pending pending(this);
    return m_services.users->addUserToGroup(userId, groupId).thenValue([this, actor, userId, groupId, pending](Futures::Unit) {
        if (m_services.auditLog)
            m_services.auditLog->logAddGroupMember(actor, groupId, userId);
    });
}

Futures::Future<Futures::Unit> AuthHandler::removeUserFromGroup(int userId, int groupId, const ActingUser& actor)
{
    if (auto error = adminError(actor.user))
        return Futures::makeFuture<Futures::Unit>(std::move(error));
    Pending pending(this);
    return m_services.users->removeUserFromGroup(userId, groupId)
        .thenValue([this, actor, userId, groupId, pending](Futures::Unit) {
            if (m_services.auditLog)
                m_services.auditLog->logRemoveGroupMember(actor, groupId, userId);
        });
}

} // namespace Korrin
