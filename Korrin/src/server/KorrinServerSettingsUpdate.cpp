// Changes of the configuration while the server runs.
#include "server/KorrinServer.h"

#include "sync/LoggedInConnection.h"

#include "ferrow/ThreadAffinity.h"
#include "tolvik/TransportManager.h"

#include <array>
#include <optional>

namespace Korrin {

namespace {

// The group decides what a change sets off: Mail has the settings validated and the email sender
// reset, ExternalUrl only resets the sender, General does neither.
enum class KeyGroup { General, Mail, ExternalUrl };

// One key that may change at run time, by its getter and setter.
struct RunTimeKey {
    KeyGroup group;
    bool (*differs)(const Settings& a, const Settings& b);
    void (*copy)(Settings& target, const Settings& source);
};

// Makes a table entry from a getter and a setter passed as template arguments. The lambdas capture
// nothing, so they convert to plain function pointers and the table can be constexpr. For
// smtpPort, differs compares the two smtpPort() results and copy passes the source's value to the
// target's setSmtpPort().
template <auto Getter, auto Setter>
constexpr RunTimeKey key(KeyGroup group)
{
    return RunTimeKey{group, [](const Settings& a, const Settings& b) { return (a.*Getter)() != (b.*Getter)(); },
                      [](Settings& target, const Settings& source) { (target.*Setter)((source.*Getter)()); }};
}

constexpr KeyGroup G = KeyGroup::General;
constexpr KeyGroup M = KeyGroup::Mail;

// updateSettings() looks only at the keys here and in kNextStartKeys: a difference in another
// setting is neither applied nor saved nor reported. A key belongs in one of the two lists, with
// the right group if it is here.
constexpr std::array kRunTimeKeys{
    key<&Settings::idpTargetUrl, &Settings::setIdpTargetUrl>(G),
    key<&Settings::isPasswordAuthEnabled, &Settings::setPasswordAuthEnabled>(G),
    key<&Settings::isPasswordSignUpEnabled, &Settings::setPasswordSignUpEnabled>(G),
    key<&Settings::isSamlEnabled, &Settings::setSamlEnabled>(G),
    key<&Settings::isSamlSignUpEnabled, &Settings::setSamlSignUpEnabled>(G),
    key<&Settings::isQrCodeAuthEnabled, &Settings::setQrCodeAuthEnabled>(G),
    key<&Settings::whiteListDomains, &Settings::setWhiteListDomains>(G),
    key<&Settings::isAdminApprovalRequired, &Settings::setRequireAdminApproval>(G),
    key<&Settings::spEntityId, &Settings::setSpEntityId>(G),
    key<&Settings::idpEntityId, &Settings::setIdpEntityId>(G),
    key<&Settings::idpCertFinderprint, &Settings::setIdpCertFingerprint>(G),
    key<&Settings::samlNameIDFormat, &Settings::setSamlNameIDFormat>(G),
    key<&Settings::serverName, &Settings::setServerName>(G),
    key<&Settings::pwdMinLength, &Settings::setPwdMinLength>(G),
    key<&Settings::pwdMinLowercase, &Settings::setPwdMinLowercase>(G),
    key<&Settings::pwdMinUppercase, &Settings::setPwdMinUppercase>(G),
    key<&Settings::pwdMinNumeric, &Settings::setPwdMinNumeric>(G),
    key<&Settings::pwdMinSymbol, &Settings::setPwdMinSymbol>(G),
    key<&Settings::pwdMaxRepeats, &Settings::setPwdMaxRepeats>(G),
    key<&Settings::pwdMaxSequence, &Settings::setPwdMaxSequence>(G),
    key<&Settings::pwdExcludeUsername, &Settings::setPwdExcludeUsername>(G),
    key<&Settings::passwordHistoryCount, &Settings::setPasswordHistoryCount>(G),
    key<&Settings::maxPasswordAge, &Settings::setMaxPasswordAge>(G),
    key<&Settings::smtpHost, &Settings::setSmtpHost>(M),
    key<&Settings::smtpPort, &Settings::setSmtpPort>(M),
    key<&Settings::smtpUsername, &Settings::setSmtpUsername>(M),
    key<&Settings::smtpPassword, &Settings::setSmtpPassword>(M),
    key<&Settings::smtpSecurity, &Settings::setSmtpSecurity>(M),
    key<&Settings::smtpAllowSelfSignedCertificates, &Settings::setSmtpAllowSelfSignedCertificates>(M),
    key<&Settings::mailSenderAddress, &Settings::setMailSenderAddress>(M),
    key<&Settings::mailSenderName, &Settings::setMailSenderName>(M),
    key<&Settings::mailReplyToAddress, &Settings::setMailReplyToAddress>(M),
    key<&Settings::mailReplyToName, &Settings::setMailReplyToName>(M),
    key<&Settings::externalURL, &Settings::setExternalURL>(KeyGroup::ExternalUrl),
};

// Keys that a change saves to the configuration and shows at once but that the server reads only when it
// starts: the canvas defaults of new documents.
const std::array<const char*, 2> kNextStartKeys{"canvas/default-pen-color-presets",
                                                "canvas/default-note-background-color-presets"};

KorrinServer::UpdateResult refused(const QString& error)
{
    KorrinServer::UpdateResult result;
    result.success = false;
    result.error = error;
    return result;
}

} // namespace

// Collects the changes in copies and replaces m_settings only after validation and saving have
// passed, so a refusal leaves the running configuration as it was. When no listed key differs, it
// returns a default result without saving or telling anyone.
KorrinServer::UpdateResult KorrinServer::updateSettings(const Settings& next)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The working copy goes live and the disk copy goes to the file. They are kept apart because
    // the two may differ in keys this change does not touch: with pwdMinLength 8 running and 10 in
    // the file, a change of serverName alone leaves 8 running and 10 in the file.
    Settings working = m_settings;
    std::optional<Settings> disk;
    const QString path = m_settings.filePath();
    // Settings without a file path change in memory only: disk stays empty and the save is
    // skipped.
    if (!path.isEmpty()) {
        disk = Settings::load(path);
        if (!disk)
            return refused(QStringLiteral("Failed to load server configuration from disk"));
    }
    bool changed = false;
    bool mailChanged = false;
    bool urlChanged = false;
    for (const RunTimeKey& runTimeKey : kRunTimeKeys) {
        // The comparison is with the running settings, not the file, so a key equal to its running
        // value is not written even where the file holds another.
        if (!runTimeKey.differs(next, m_settings))
            continue;
        runTimeKey.copy(working, next);
        if (disk)
            runTimeKey.copy(*disk, next);
        changed = true;
        mailChanged |= runTimeKey.group == KeyGroup::Mail;
        urlChanged |= runTimeKey.group == KeyGroup::ExternalUrl;
    }
    bool nextStartChanged = false;
    for (const char* name : kNextStartKeys) {
        const QString key = QString::fromLatin1(name);
        const QVariant value = next.value(key);
        if (value == m_settings.value(key))
            continue;
        working.setValue(key, value);
        if (disk)
            disk->setValue(key, value);
        changed = true;
        // Only these keys ask for a restart. If serverName and a pen colour preset change
        // together, both are saved and restartRequired is true.
        nextStartChanged = true;
    }
    // Runs before anything is saved and sees the complete new settings, not just the changed keys.
    // Without a validator the mail settings are accepted as they are.
    if (mailChanged && m_components.validateEmailSettings) {
        if (const std::optional<QString> refusal = m_components.validateEmailSettings(working))
            return refused(*refusal);
    }
    if (!changed)
        return {};
    // The file is re-read and only the changed keys are set in it; the save replaces it atomically.
    if (disk && !disk->save(path))
        return refused(QStringLiteral("Failed to save server configuration to disk"));
    // The shared configuration is derived from m_settings, so it is renewed right after it and
    // before the signal and the clients' update go out.
    m_settings = working;
    m_sharedConfig = m_settings.sharedConfig();
    if ((mailChanged || urlChanged) && m_components.resetEmailSender)
        m_components.resetEmailSender(m_settings);
    emit settingsUpdated();
    distributeServerSettingsToClients();
    UpdateResult result;
    result.restartRequired = nextStartChanged;
    return result;
}

void KorrinServer::distributeServerSettingsToClients()
{
    FERROW_ASSERT_MAIN_THREAD();
    for (const std::shared_ptr<LoggedInConnection>& connection : m_connections) {
        const std::shared_ptr<Tolvik::TransportManager> transport = connection->transport();
        // Links that are down or finished are passed over.
        if (transport && transport->state() == Tolvik::TransportManager::STATE_CONNECTED && !connection->isFinished())
            connection->resendServerConfig();
    }
}

// Only stores the values, in seconds. The intake passes them to a socket's transport when it
// creates one, so links already open are not changed here.
void KorrinServer::setPingParameters(double intervalSeconds, double timeoutSeconds)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_pingInterval = intervalSeconds;
    m_pingTimeout = timeoutSeconds;
}

} // namespace Korrin
