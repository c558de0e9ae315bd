/*
 * Changes the settings of a server through updateSettings() and compares the places a change can
 * reach: the settings in memory, the configuration file, the e-mail sender and the settingsUpdated
 * signal. The usual path is to copy server->settings(), alter the copy and pass it back, then
 * check both what changed and what had to stay. SettingsUpdateTest writes a fresh file and creates
 * a server from it without starting it. The last test uses a running server with a logged-in
 * client instead, to see the change passed on.
 */
#include "ServerFixture.h"

#include "server/KorrinServer.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace {

using Korrin::KorrinServer;
using Korrin::Settings;

// A server whose configuration was loaded from a file, with counters on the e-mail sender and the signal.
class SettingsUpdateTest : public ::testing::Test {
protected:
    // Follows the order a configuration needs: write the file, close it, set its mode, load it,
    // create the server. The counters are attached last, so they start at 0 for the test itself.
    void SetUp() override
    {
        path = dir.path() + "/server.ini";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The comment line and the spaces around one equals sign are there to be read back after a
        // save, as is the smtp host, a key that no test changes.
        file.write("[system]\nserver-name=Old name\nroot=" + dir.path().toUtf8()
                   + "\n; kept as written\nconnection-password = spaced\n[tcp]\naddress=127.0.0.1\nport=0\n"
                     "[sql]\nenabled=false\n[smtp]\nhost=mail.example.org\n");
        // Flushes the text to disk; Settings::load opens the file by name and would otherwise find
        // it incomplete.
        file.close();
        // Set explicitly, because the mode of a newly created file depends on the umask. A later
        // test expects to find 0600 again after a save.
        ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0600), 0);
        std::optional<Settings> loaded = Settings::load(path);
        ASSERT_TRUE(loaded);
        server = KorrinServer::create(*loaded, {}, nullptr, nullptr);
        Korrin::ServerComponents components;
        components.resetEmailSender = [this](const Settings&) { ++emailResets; };
        // A returned text refuses the settings and becomes the error of the update; nullopt
        // accepts them. The address "broken" is the agreed trigger for a refusal.
        components.validateEmailSettings = [this](const Settings& s) -> std::optional<QString> {
            ++validations;
            if (s.mailSenderAddress() == "broken")
                return QStringLiteral("Configuration option 'mail/sender-address' is malformed, email sending is disabled");
            return std::nullopt;
        };
        server->setComponents(components);
        // Without a receiver object the lambda runs directly in the emit, so the count is up to
        // date as soon as the signal has been sent.
        QObject::connect(server.get(), &KorrinServer::settingsUpdated, [this] { ++announcements; });
    }

    // Reads the raw bytes, so comparing two results also catches changes in comments, spacing and
    // key order. A file that cannot be opened gives an empty array.
    QByteArray fileText() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Declared first and therefore destroyed last, so the directory is still there while the
    // server goes away.
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<KorrinServer> server;
    int emailResets = 0;
    int validations = 0;
    int announcements = 0;
};

// Passes the server its own settings. There must be no write, no signal and no sender reset.
TEST_F(SettingsUpdateTest, EqualConfigurationChangesNothing)
{
    const QByteArray before = fileText();
    const auto result = server->updateSettings(server->settings());
    EXPECT_TRUE(result.success);
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(announcements, 0);
    EXPECT_EQ(emailResets, 0);
}

TEST_F(SettingsUpdateTest, ServerNameIsWrittenKeepingTheOtherKeysAndTheFileMode)
{
    Settings next = server->settings();
    next.setServerName(QStringLiteral("New name"));
    ASSERT_TRUE(server->updateSettings(next).success);
    EXPECT_EQ(server->settings().serverName(), "New name");
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(emailResets, 0);
    // Loaded anew from the file, since the server's own copy would not show whether the change was
    // saved.
    std::optional<Settings> reread = Settings::load(path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->serverName(), "New name");
    EXPECT_EQ(reread->connectionPassword(), "spaced");
    EXPECT_EQ(reread->smtpHost(), "mail.example.org");
    // A save that replaces the file by a new one could lose mode and owner. The mask removes the
    // file type bits: a regular file with mode 0100600 gives 0600.
    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::getuid());
}

// The e-mail sender depends on the external URL and is reset once, but the mail settings did not
// change, so the validator is not called.
TEST_F(SettingsUpdateTest, ExternalUrlResetsTheSenderWithoutValidation)
{
    Settings next = server->settings();
    next.setExternalURL(QUrl(QStringLiteral("https://brevia.example.org")));
    ASSERT_TRUE(server->updateSettings(next).success);
    EXPECT_EQ(emailResets, 1);
    EXPECT_EQ(validations, 0);
}

// Combines a refused change with one that is fine alone. The update is all or nothing: the new
// server name must reach neither memory nor the file, and no signal is sent.
TEST_F(SettingsUpdateTest, RefusedMailSettingsApplyNothing)
{
    const QByteArray before = fileText();
    Settings next = server->settings();
    next.setMailSenderAddress(QStringLiteral("broken"));
    next.setServerName(QStringLiteral("Not applied"));
    const auto result = server->updateSettings(next);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "Configuration option 'mail/sender-address' is malformed, email sending is disabled");
    EXPECT_EQ(server->settings().serverName(), "Old name");
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(announcements, 0);
}

// The call succeeds although neither value is taken over. The port stays 0 in memory too, so
// settings() keeps describing what the server was created with.
TEST_F(SettingsUpdateTest, KeysThatNeedARestartAreIgnored)
{
    const QByteArray before = fileText();
    Settings next = server->settings();
    next.setTcpPort(4242);
    next.setConnectionPassword(QStringLiteral("other"));
    EXPECT_TRUE(server->updateSettings(next).success);
    EXPECT_EQ(server->settings().tcpPort(), 0);
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(announcements, 0);
}

// This key is stored in memory and in the file at once, but the result asks for a restart. The
// flag is tied to an actual change, as the second call with the same copy shows.
TEST_F(SettingsUpdateTest, ColourPresetDefaultsAreSavedForTheNextStart)
{
    Settings next = server->settings();
    next.setValue(QStringLiteral("canvas/default-pen-color-presets"), QStringLiteral("#ff0000ff,#00ff00ff"));
    const auto result = server->updateSettings(next);
    ASSERT_TRUE(result.success);
    EXPECT_TRUE(result.restartRequired);
    EXPECT_EQ(server->settings().value(QStringLiteral("canvas/default-pen-color-presets")).toString(),
              "#ff0000ff,#00ff00ff");
    std::optional<Settings> reread = Settings::load(path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->value(QStringLiteral("canvas/default-pen-color-presets")).toString(), "#ff0000ff,#00ff00ff");
    EXPECT_EQ(reread->serverName(), "Old name");

    // The same value again saves nothing and needs no restart.
    const QByteArray before = fileText();
    const auto again = server->updateSettings(next);
    EXPECT_TRUE(again.success);
    EXPECT_FALSE(again.restartRequired);
    EXPECT_EQ(fileText(), before);
}

// The file disappears after the server was created from it. The update needs to load it from disk
// again and must fail before the settings in memory are touched.
TEST_F(SettingsUpdateTest, VanishedFileFailsWithoutAnyChange)
{
    ASSERT_TRUE(QFile::remove(path));
    Settings next = server->settings();
    next.setServerName(QStringLiteral("New name"));
    const auto result = server->updateSettings(next);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "Failed to load server configuration from disk");
    EXPECT_EQ(server->settings().serverName(), "Old name");
}

TEST(SettingsUpdateWithoutFile, ChangesApplyInMemoryAndReachLiveClients)
{
    ServerFixture fixture;
    std::unique_ptr<TestSupport::HandShakePeer> peer = fixture.connect(ServerFixture::Transport::InProcess);
    peer->send(TestSupport::HandShakePeer::Script().initKey().connect({"3.2.0"}).credentials({}));
    // The second bundle ends the login. Before that there is no connection to which the changed
    // settings could be sent again.
    ASSERT_TRUE(peer->waitForBundles(2));
    ASSERT_EQ(fixture.connections.size(), 1u);
    Settings next = fixture.server->settings();
    next.setPwdMinLength(12);
    ASSERT_TRUE(fixture.server->updateSettings(next).success);
    EXPECT_EQ(fixture.server->settings().pwdMinLength(), 12);
    EXPECT_EQ(fixture.connections[0]->configResends(), 1);
}

} // namespace
