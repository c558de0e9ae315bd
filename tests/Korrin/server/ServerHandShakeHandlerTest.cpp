/*
 * Plays scripted clients against a started server without storage and checks what its handshake
 * handler answers, which state it ends in and whether the link is dropped. Each row of the case
 * table holds the bundles to send and the outcome, and the parameterized test runs it once in
 * process and once over TCP. The test sends the bundles, waits for the replies and the final
 * state, compares the common results and then calls the row's own check if it has one. Every test
 * builds its own fixture, so no handler or connection carries over. A separate test covers data on
 * another stream, which needs the handler's transport changed before anything is sent.
 */
#include "ServerFixture.h"

#include "protocol/MessageHandShakeConnect.h"
#include "protocol/MessageType.h"
#include "server/ServerHandShakeHandler.h"
#include "support/WaitFor.h"

#include "tolvik/TransportManager.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace {

using Korrin::MessageType;
using Korrin::ServerHandShakeHandler;
using Peer = TestSupport::HandShakePeer;
using Script = TestSupport::HandShakePeer::Script;
using Transport = ServerFixture::Transport;

// The order counts, because the server takes the first entry it supports: 3.2.0 leads, so that is
// the version an accepted client ends up with.
const QList<QByteArray> kAllProtocols{"3.2.0", "3.1.1", "3.1.0", "3.0.0"};

// Reduces a bundle to its message types in order, so one comparison catches a missing, extra or
// misplaced message.
std::vector<MessageType> typesOf(const Peer::Bundle& bundle)
{
    std::vector<MessageType> types;
    for (const Peer::Message& m : bundle)
        types.push_back(m.type);
    return types;
}

// One scripted client: the bundles it sends (in one go, in order) and what the server must make of them.
struct ScriptCase {
    // Becomes part of the GoogleTest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // A function rather than a finished list, so the bundles are built anew in each run and not
    // while the table is being initialized.
    std::function<std::vector<Script>()> script;
    std::vector<std::vector<MessageType>> replies; // the bundles the client receives, by message type
    // The test waits for this state. It also sets the expected number of client connections: one
    // for loggedIn, none for any other state.
    int32_t finalState;
    QString failureReason; // exact; empty when none is recorded
    bool transportEnds;    // the server drops the link (at once or after its grace second)
    // Looks into the messages' fields, after the common comparisons; null when the row needs
    // nothing more.
    std::function<void(const std::vector<Peer::Bundle>&, const ServerHandShakeHandler&)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints a row by its name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const ScriptCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScriptedPeerTest : public ::testing::TestWithParam<std::tuple<ScriptCase, Transport>>
{
};

TEST_P(ScriptedPeerTest, ServerAnswersAndEndsAsScripted)
{
    const ScriptCase& c = std::get<0>(GetParam());
    ServerFixture fixture;
    ASSERT_TRUE(fixture.started);
    std::unique_ptr<Peer> peer = fixture.connect(std::get<1>(GetParam()));
    // The fixture's connect waits for the new handler, so the latest one belongs to this peer; it
    // is null if none was made in time.
    const std::shared_ptr<ServerHandShakeHandler> handler = fixture.lastHandler();
    ASSERT_TRUE(handler);
    // Nothing is awaited between the sends, so in the login row the credentials leave before the
    // client has looked at the acceptance.
    for (const Script& bundle : c.script())
        peer->send(bundle);

    // Both conditions are needed, since a reply may reach the client after the handler has changed
    // state. The count is compared with >= so that a surplus bundle ends the wait and is reported
    // by the exact comparison below. For a row without replies the state alone decides.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return peer->bundles().size() >= c.replies.size() && handler->state() == c.finalState; }))
        << "state " << handler->state() << ", bundles " << peer->bundles().size();
    if (c.transportEnds) {
        EXPECT_TRUE(peer->waitForEnd(std::chrono::seconds(5))) << "the server must drop the link";
    }
    ASSERT_EQ(peer->bundles().size(), c.replies.size());
    for (size_t i = 0; i < c.replies.size(); ++i)
        EXPECT_EQ(typesOf(peer->bundles()[i]), c.replies[i]) << "bundle " << i;
    EXPECT_TRUE(peer->decodeError().isEmpty()) << peer->decodeError().toStdString();
    EXPECT_EQ(handler->failureReason(), c.failureReason);
    EXPECT_EQ(fixture.connections.size(), c.finalState == ServerHandShakeHandler::loggedIn ? 1u : 0u);
    if (!c.transportEnds) {
        EXPECT_FALSE(peer->hasEnded());
    }
    // The number of bundles was asserted above, so a check may index as many bundles as its row
    // lists replies.
    if (c.check) {
        c.check(peer->bundles(), *handler);
    }
}

constexpr MessageType R502 = Korrin::MESSAGE_HAND_SHAKE_CONNECT_RESPONSE;
constexpr MessageType R503 = Korrin::MESSAGE_HAND_SHAKE_SET_TOKEN;
constexpr MessageType R504 = Korrin::MESSAGE_HAND_SHAKE_SET_CONNECTION_ID;
constexpr MessageType R507 = Korrin::MESSAGE_HAND_SHAKE_CREDENTIALS_RESPONSE;
constexpr MessageType R509 = Korrin::MESSAGE_HAND_SHAKE_CONFIG;
// The acceptance is one bundle of three messages, so checks find the response at index 0, the
// configuration at 1 and the connection id at 2. It must stay above the case table, which copies
// it during static initialization; defined below, it would still be empty at that moment.
const std::vector<MessageType> kAcceptance{R502, R509, R504};

// A refusal is the first message of the last bundle: not accepted, with the reason as text and no
// protocol chosen. The ASSERT leaves only this helper, which has to return void for it.
void expectRefusal(const std::vector<Peer::Bundle>& bundles, const QString& text)
{
    ASSERT_FALSE(bundles.empty());
    const Peer::Message& m = bundles.back().at(0);
    EXPECT_EQ(m.accepted, 0);
    EXPECT_EQ(m.text, text);
    EXPECT_TRUE(m.protocol.isEmpty());
}

// The <= makes the list one entry longer than the limit; a limit of 4 would give 5 entries. Each
// entry is a supported version, so the length is the only ground for rejecting the bundle.
QList<QByteArray> tooManyProtocols()
{
    QList<QByteArray> list;
    for (unsigned int i = 0; i <= Korrin::MessageHandShakeConnect::kMaxProtocols; ++i)
        list.append("3.2.0");
    return list;
}

// An empty failure reason beside the failed state is a demand too: the handler must end without
// recording one, as it does when a bundle is rejected as a whole. The number closing a "Wrong
// internal state" text is the state the message met: 0 before the init key, 1 after it and 5 once
// the offer was accepted.
const std::vector<ScriptCase> kCases{
    {"AcceptsAndLogsInAsInternalUser",
     [] { return std::vector<Script>{Script().initKey().connect(kAllProtocols), Script().credentials({})}; },
     {kAcceptance, {R507, R503}}, ServerHandShakeHandler::loggedIn, {}, false,
     [](const std::vector<Peer::Bundle>& bundles, const ServerHandShakeHandler& handler) {
         const Peer::Message& response = bundles[0][0];
         EXPECT_EQ(response.accepted, 1);
         EXPECT_EQ(response.protocol, "3.2.0");
         EXPECT_EQ(response.serverVersion, "26.4.0");
         EXPECT_EQ(response.serverId.size(), 36);
         EXPECT_FALSE(bundles[0][1].config.isEmpty());
         EXPECT_EQ(static_cast<uint32_t>(bundles[0][2].connectionId), handler.connectionId());
         EXPECT_EQ(bundles[1][0].errorCode, 0);
         EXPECT_EQ(bundles[1][0].userId, 2);
         EXPECT_TRUE(bundles[1][0].tokenHash.isEmpty());
         // The client must get the very token the handler keeps.
         EXPECT_EQ(bundles[1][1].token, handler.reconnectToken());
         EXPECT_EQ(handler.reconnectToken().size(), 36);
         // The handler holds the agreed version 3.2.0 as the number 30200.
         EXPECT_EQ(handler.protocolVersion(), 30200);
     }},
    {"TakesTheClientsFirstSupportedProtocol",
     [] { return std::vector<Script>{Script().initKey().connect({"9.0.0", "3.1.1", "3.2.0"})}; },
     {kAcceptance}, ServerHandShakeHandler::waitCredentials, {}, false,
     [](const std::vector<Peer::Bundle>& bundles, const ServerHandShakeHandler&) {
         // 9.0.0 is passed over as unsupported, then 3.1.1 wins although 3.2.0 is also on offer:
         // the client's order decides, not the highest version.
         EXPECT_EQ(bundles[0][0].protocol, "3.1.1");
     }},
    {"RefusesATooOldClient", [] { return std::vector<Script>{Script().initKey().connect({"2.9.0"})}; },
     {{R502}}, ServerHandShakeHandler::failed,
     "Your client only supports protocol 2.9.0, while this server requires version 3.2.0", true,
     [](const std::vector<Peer::Bundle>& bundles, const ServerHandShakeHandler&) {
         // The client is told the same text that the handler records as its failure reason.
         expectRefusal(bundles, "Your client only supports protocol 2.9.0, while this server requires version 3.2.0");
     }},
    {"ComparesProtocolsByteForByte", [] { return std::vector<Script>{Script().initKey().connect({"3.2"})}; },
     {{R502}}, ServerHandShakeHandler::failed,
     "Your client only supports protocol 3.2, while this server requires version 3.2.0", true, nullptr},
    {"RefusesAnEmptyProtocolList", [] { return std::vector<Script>{Script().initKey().connect({})}; }, {{R502}},
     ServerHandShakeHandler::failed, "Empty protocol list from client", true,
     [](const std::vector<Peer::Bundle>& bundles, const ServerHandShakeHandler&) {
         expectRefusal(bundles, "Empty protocol list from client");
     }},
    {"WrongInitKeyStopsTheBundle",
     [] { return std::vector<Script>{Script().initKey("not-the-key").connect(kAllProtocols)}; }, {},
     ServerHandShakeHandler::failed, "Wrong init key received", true, nullptr},
    {"ConnectWithoutInitKey", [] { return std::vector<Script>{Script().connect(kAllProtocols)}; }, {},
     ServerHandShakeHandler::failed, "ServerHandShakeHandler::processHandShakeConnect # Wrong internal state 0", true,
     nullptr},
    {"SecondConnectAfterAcceptance",
     [] { return std::vector<Script>{Script().initKey().connect(kAllProtocols), Script().connect(kAllProtocols)}; },
     {kAcceptance}, ServerHandShakeHandler::failed,
     "ServerHandShakeHandler::processHandShakeConnect # Wrong internal state 5", true, nullptr},
    {"InitKeyTwice", [] { return std::vector<Script>{Script().initKey().initKey()}; }, {},
     ServerHandShakeHandler::failed, "ServerHandShakeHandler::initKeyReceived # Wrong internal state 1", true, nullptr},
    {"ServerMessageInTheBundleRejectsAllOfIt",
     [] { return std::vector<Script>{Script().initKey().connect(kAllProtocols).rawType(R502)}; }, {},
     ServerHandShakeHandler::failed, {}, true, nullptr},
    {"UnknownTypeRejectsTheBundle", [] { return std::vector<Script>{Script().initKey().rawType(4242)}; }, {},
     ServerHandShakeHandler::failed, {}, true, nullptr},
    {"OversizedProtocolListRejectsTheBundle",
     [] { return std::vector<Script>{Script().initKey().connect(tooManyProtocols())}; }, {},
     ServerHandShakeHandler::failed, {}, true, nullptr},
    {"OversizedTokenRejectsTheBundle",
     [] {
         // Written by hand: the message writer itself refuses a token over its limit.
         const uint32_t length = 2000;
         // Four zero bytes come first, then the token's length as four bytes in the host's order,
         // then 2000 letters. The connect bundle ahead of it is still answered, so the row expects
         // the full acceptance before the failure.
         QByteArray fields(4, '\0');
         fields.append(reinterpret_cast<const char*>(&length), sizeof length).append(QByteArray(length, 't'));
         return std::vector<Script>{Script().initKey().connect(kAllProtocols),
                                    Script().rawType(Korrin::MESSAGE_HAND_SHAKE_CREDENTIALS_SEND).raw(fields)};
     },
     {kAcceptance}, ServerHandShakeHandler::failed, {}, true, nullptr},
    {"TruncatedMessageRejectsTheBundle",
     [] {
         QByteArray bytes = Script().initKey().connect(kAllProtocols).bytes();
         // Cuts into the end of the connect message while the init key before it stays whole. No
         // reply and no reason are expected, so the intact first message must not rescue the
         // bundle.
         bytes.chop(4);
         return std::vector<Script>{Script().raw(bytes)};
     },
     {}, ServerHandShakeHandler::failed, {}, true, nullptr},
    {"CredentialsBeforeTheProtocolOffer", [] { return std::vector<Script>{Script().initKey().credentials({})}; },
     {{R507}}, ServerHandShakeHandler::failed, {}, true,
     [](const std::vector<Peer::Bundle>& bundles, const ServerHandShakeHandler&) {
         // Unlike most failures before the acceptance, this one is answered: error 1, a text and
         // user id 0, where a successful login has error 0 and user id 2.
         EXPECT_EQ(bundles[0][0].errorCode, 1);
         EXPECT_EQ(bundles[0][0].text, "Protocol error. Server is not expecting credentials");
         EXPECT_EQ(bundles[0][0].userId, 0);
     }},
    {"MigrationListsReplaceEachOtherInAnyState",
     [] {
         // The first list arrives ahead of the init key and the second after it, and neither may
         // change the handshake's state, which stays at waitConnect.
         return std::vector<Script>{Script().migrations({{"quillon", 7}, {"extra", 1}}).initKey(),
                                    Script().migrations({{"quillon", 9}})};
     },
     {}, ServerHandShakeHandler::waitConnect, {}, false,
     [](const std::vector<Peer::Bundle>&, const ServerHandShakeHandler& handler) {
         // The whole map is compared, so a merge would fail the check: "quillon" goes from 7 to 9
         // and "extra" must be gone.
         const QMap<QByteArray, uint32_t> expected{{"quillon", 9}};
         EXPECT_EQ(handler.quillonMigrations(), expected);
     }},
    {"ReconnectWithAShortTokenIsRefused", [] { return std::vector<Script>{Script().reconnect("123456789")}; },
     {{R502}}, ServerHandShakeHandler::failed, "Token is too short", true, nullptr},
    {"ReconnectWithAnUnknownTokenIsRefused",
     [] { return std::vector<Script>{Script().initKey().reconnect("0123456789abcdef")}; }, {{R502}},
     ServerHandShakeHandler::failed, "No old connection with matching token", true, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedPeerTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Transport::InProcess, Transport::Tcp)),
                         [](const auto& info) {
                             // The transport is added to the row's name because each row runs
                             // twice and GoogleTest needs distinct names.
                             return std::string(std::get<0>(info.param).name) + "_"
                                 + transportName(std::get<1>(info.param));
                         });

class TransportTest : public ::testing::TestWithParam<Transport>
{
};

TEST_P(TransportTest, DataOnAnotherStreamFailsAtOnce)
{
    ServerFixture fixture;
    std::unique_ptr<Peer> peer = fixture.connect(GetParam());
    const std::shared_ptr<ServerHandShakeHandler> handler = fixture.lastHandler();
    // The handler receives only stream 0; the server makes it the receiver of stream 2 for this case.
    handler->transport()->setReceiver(2, handler.get());
    // The same init key is accepted on the default stream, so only the stream number 2 can cause
    // the failure.
    peer->send(Script().initKey(), 2);
    ASSERT_TRUE(TestSupport::waitFor([&] { return handler->state() == ServerHandShakeHandler::failed; }));
    EXPECT_EQ(handler->failureReason(), "ServerHandShakeReceiver::initKeyReceived # Wrong data class: 2");
    EXPECT_TRUE(peer->waitForEnd());
    // Checked after the link has ended, when no late reply can arrive any more.
    EXPECT_TRUE(peer->bundles().empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportTest, ::testing::Values(Transport::InProcess, Transport::Tcp),
                         [](const auto& info) { return std::string(transportName(info.param)); });

} // namespace
