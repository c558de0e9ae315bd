#pragma once

#include "Calloway/models/AccountLiveModel.h"
#include "Calloway/registry/DocumentListModel.h"

#include "accounts/User.h"
#include "accounts/UserFields.h"
#include "futures/Future.h"
#include "ferrow/NotCopyable.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace Korrin {
class AuthHandler;
class EmailSender;
class UserManager;
} // namespace Korrin

namespace Calloway {

class ModelHost;

// The list model of the user accounts (document type 7): reads of all users and of one user, their
// subscriptions, which follow every user the account store adds, changes or deletes, and the deletion
// of accounts. When the acting user is blocked or deleted, every stream of the model ends with 7
// "Invalid user"; the ended ids stay known until the front end unsubscribes them. Main thread.
class UsersModel : public DocumentListModel,
                   public std::enable_shared_from_this<UsersModel>,
                   Patterns::NotCopyable {
public:
    UsersModel(ModelHost& client, const Korrin::User& user, Korrin::AuthHandler* authHandler,
               Korrin::UserManager* userManager);
    ~UsersModel() override;

    void setActingUser(const Korrin::User& user) override { m_user = user; }
    const Korrin::User& actingUser() const override { return m_user; }
    bool hasSubscribers() const override { return !m_live.isEmpty() || !m_revoked.empty(); }
    bool hasSubscriber(int requestId) const override
    {
        return m_live.has(requestId) || m_revoked.count(requestId) != 0;
    }
    bool hasUploadingAssets() const override { return false; }
    std::set<int> subscribers() const override;

    void getDocumentList(const Request& request, const QVariantMap& parameters) override;
    void subscribeDocumentList(const Request& request, const QVariantMap& parameters) override;
    void unsubscribe(int requestId) override;
    void getDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;
    void subscribeDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;
    void createDocument(const Request& request, const QVariantMap& parameters) override;
    void setDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;
    void deleteDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;

    enum Action {
        NoAction = 0,
        SetInfo = 1,
        SetPassword = 2,
        Block = 3,
        Unblock = 4,
        CreateUser = 5,
        Approve = 6,
        RegisterUser = 7,
        ChangeEmail = 8,
        ConfirmEmail = 9,
        CreateResetToken = 10,
        ValidateResetToken = 11,
        ResetUserPassword = 12,
        ForcePasswordReset = 13,
    };
    // The "action" parameter, matched exactly; NoAction when absent or unknown.
    static Action parseAction(const QVariantMap& parameters);

    // The account fields present in the parameters. A password is checked against the rules (with
    // the e-mail address given, else with the stored account of userId) and stored hashed only.
    Futures::Future<Korrin::UserFields> toUserFields(const QVariantMap& parameters, std::optional<int> userId) const;
    static Futures::Future<Korrin::UserFields> userFieldsBlock();
    static Futures::Future<Korrin::UserFields> userFieldsUnblock();
    static Futures::Future<Korrin::UserFields> userFieldsApprove();
private:
    // Logs a failed account mail and fails again with status 1 "Failed to send email".
    static Futures::Future<Futures::Unit> maskEmailSenderException(const Futures::exception_wrapper& failure);
    // Sends one account mail through the server's mail sender; fails as maskEmailSenderException when
    // there is none or the mail cannot be sent.
    Futures::Future<Futures::Unit> sendAccountMail(
        const std::function<Futures::Future<Futures::Unit>(Korrin::EmailSender&)>& send);
    // Makes a password reset token for the address and mails its link; fails as maskEmailSenderException
    // when the mail cannot be sent.
    Futures::Future<Futures::Unit> mailPasswordResetLink(const QString& email, const QByteArray& remoteAddr);

    // Account creation by an administrator: a pending sign-up of the address is taken over, else a
    // new account is made; an account without a password is mailed a reset link before the answer.
    void createUser(const Request& request, const QVariantMap& parameters);
    void updateUnconfirmedUser(const Request& request, int userId, Korrin::UserFields fields);
    void createNewUser(const Request& request, Korrin::UserFields fields);
    Futures::Future<Futures::Unit> finishUserCreation(const Request& request, const Korrin::User& user);
    // Sign-up with a password; the new account is mailed its confirmation link when it needs one.
    void registerUser(const Request& request, const QVariantMap& parameters);
    void confirmEmail(const Request& request, const QVariantMap& parameters);
    // Always answered 0 once the address is given, so that the answer tells nothing about accounts.
    void createResetToken(const Request& request, const QVariantMap& parameters);
    void validateResetToken(int requestId, const QVariantMap& parameters);
    void reset(const Request& request, const QVariantMap& parameters);
    // Clears the user's password, signs the user out, withdraws earlier reset links and mails a new
    // one; answers with the report of what was done.
    void forcePasswordReset(const Request& request, int userId);

    // Mails a confirmation token for the new address, which becomes the account's once confirmed.
    void changeEmail(const Request& request, int userId, const QVariantMap& parameters);
    // The sign-up step once the fields are built.
    void registerWithFields(const Request& request, Korrin::UserFields fields);
    // toUserFields with a password, which only an administrator may set that way.
    Futures::Future<Korrin::UserFields> toUserFieldsWithPassword(const QVariantMap& parameters, int userId) const;
    // The new password of a password change, once the current one has matched.
    Futures::Future<Korrin::UserFields> toUserFieldsPassword(const QVariantMap& parameters, int userId) const;
    // The user id of a document id, or none once the request has been answered 4.
    std::optional<int> userId(int requestId, const QString& documentId) const;
    void subscribeListIfNecessary();
    void unsubscribeListIfNecessary();
    void notifySubscribersOnUser(const Korrin::User& user);
    void notifySubscribersOnUserDeleted(int userId);
    void onActingUserRevoked();

    ModelHost& m_client;
    Korrin::User m_user;
    Korrin::AuthHandler* m_auth; // not owned
    Korrin::UserManager* m_users;
    // Streams ended because the acting user lost access, until the front end unsubscribes them.
    std::set<int> m_revoked;
    AccountLiveModel<int> m_live;
};

} // namespace Calloway
