/*
 * Reports changes of a user account to the server index. The attribute and host listeners end in
 * raiseUserChanged(), which finds the index as the root of the connected document. A new e-mail
 * address also renews the default avatar colour, and blocking the guest raises a separate event
 * for the connection.
 */
#include "quillon/serverindex/User.h"

#include "quillon/events/UserContainerEvents.h"
#include "quillon/serverindex/ServerIndex.h"

#include "accounts/RandomColor.h"
#include "client/DocumentConnection.h"

#include "ostrel/AttributeEvent.h"

namespace Quillon {

namespace {

Ferrow::ColorPMA avatarColorOf(const QString& text)
{
    return Ferrow::ColorPMA::fromStraight(Korrin::randomAvatarColor(text));
}

} // namespace

User::User() : avatarColor(this, "avatar-color", avatarColorOf(QString()))
{
    setFlags(FLAG_IGNORE_HOST_CHANGES | FLAG_IGNORE_ATTRIBUTE_CHANGES);
    const auto report = [this](Ostrel::Attribute*, int) { raiseUserChanged(); };
    fullName.addListener(report, ROLE_CHANGE);
    isAdmin.addListener(report, ROLE_CHANGE);
    avatarColor.addListener(report, ROLE_CHANGE);
    groups.eventListeners().addListener(Ostrel::AttributeEvent::kAllButDestroyedMask,
                                        [this](const Ostrel::AttributeEvent&) { raiseUserChanged(); });
    addListener(report, ROLE_HOST);
    email.addListener([this](Ostrel::Attribute*, int) { emailChanged(); }, ROLE_CHANGE);
    isBlocked.addListener([this](Ostrel::Attribute*, int) { blockedChanged(); }, ROLE_CHANGE);
}

User::~User() = default;

int32_t User::userId() const
{
    // A node name that is not a decimal number gives 0.
    return name().toInt();
}

void User::raiseUserChanged()
{
    const std::shared_ptr<Korrin::DocumentConnection> document = documentConnection();
    // Without a document, or with another kind of root, the change goes unreported.
    if (auto* index = document ? dynamic_cast<ServerIndex*>(document->documentRoot()) : nullptr)
        index->userChanged.raise(this);
}

void User::emailChanged()
{
    avatarColor.setValue(avatarColorOf(email.value()), Ostrel::Attribute::DEFAULT);
    // Raised here too, because the new default colour may be hidden by a synchronised one and then
    // changes nothing visible.
    raiseUserChanged();
}

void User::blockedChanged()
{
    // The index hears of a change for any user; only the guest's goes on to the connection.
    raiseUserChanged();
    if (userId() != kGuestUserId)
        return;
    const std::shared_ptr<Korrin::DocumentConnection> document = documentConnection();
    if (std::shared_ptr<Korrin::ClientToServerConnection> connection = document ? document->connection() : nullptr)
        UserContainerEvents::onGuestBlocked.raise(std::move(connection), isBlocked.value());
}

} // namespace Quillon
