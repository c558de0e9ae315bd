#include "protocol/MessageConnectionShutdown.h"
#include "protocol/MessageHandShakeConfig.h"
#include "protocol/MessageHandShakeConnect.h"
#include "protocol/MessageHandShakeConnectResponse.h"
#include "protocol/MessageHandShakeCredentialsResponse.h"
#include "protocol/MessageHandShakeCredentialsSend.h"
#include "protocol/MessageHandShakeInitKey.h"
#include "protocol/MessageHandShakeReconnect.h"
#include "protocol/MessageHandShakeSetConnectionId.h"
#include "protocol/MessageHandShakeSetToken.h"
#include "protocol/MessageQuillonMigrationsList.h"
#include "protocol/MessageReader.h"
#include "protocol/ProtocolVersion.h"

#include "support/GoldenBytes.h"
#include "support/protocol/MessageGolden.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using namespace Korrin;
using MessageGolden::decode;
using MessageGolden::encode;
using MessageGolden::expectGolden;
using TestSupport::hexBytes;

constexpr unsigned kV320 = kProtocol_3_2_0;

QByteArray le32(uint32_t value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), 4);
}

QByteArray byteString(const QByteArray& bytes)
{
    return le32(uint32_t(bytes.size())) + bytes + QByteArray(int((4 - bytes.size() % 4) % 4), '\0');
}

TEST(HandShakeGolden, Connect)
{
    MessageHandShakeConnect connect;
    connect.protocols = {"3.2.0", "3.1.1"};
    const auto decoded =
        expectGolden(connect, hexBytes("f4010000 02000000 05000000 332e322e 30000000 05000000 332e312e 31000000"), kV320);
    EXPECT_EQ(decoded.protocols, connect.protocols);
    EXPECT_EQ(decoded.newestProtocol(), QStringLiteral("3.2.0"));

    expectGolden(MessageHandShakeConnect(), hexBytes("f4010000 00000000"), kV320);
}

TEST(HandShakeGolden, TokenMessagesShareOneLayout)
{
    MessageHandShakeReconnect reconnect;
    reconnect.token = "tok12";
    EXPECT_EQ(expectGolden(reconnect, hexBytes("f5010000 05000000 746f6b31 32000000"), kV320).token, reconnect.token);

    MessageHandShakeSetToken setToken;
    setToken.token = "abcd";
    EXPECT_EQ(expectGolden(setToken, hexBytes("f7010000 04000000 61626364"), kV320).token, setToken.token);

    expectGolden(MessageHandShakeInitKey(), hexBytes("f9010000 00000000"), kV320);
    MessageHandShakeInitKey initKey;
    initKey.key = MessageHandShakeInitKey::defaultKey();
    EXPECT_EQ(decode<MessageHandShakeInitKey>(encode(initKey, kV320), kV320).key, initKey.key);
}

TEST(HandShakeGolden, SetConnectionId)
{
    MessageHandShakeSetConnectionId message;
    message.connectionId = 0x01020304;
    expectGolden(message, hexBytes("f8010000 04030201"), kV320);
    message.connectionId = -2;
    EXPECT_EQ(expectGolden(message, hexBytes("f8010000 feffffff"), kV320).connectionId, -2);
    EXPECT_THROW(decode<MessageHandShakeSetConnectionId>(hexBytes("f8010000 0403"), kV320),
                 std::out_of_range);
}

TEST(HandShakeGolden, CredentialsSendAndShutdownAndConfig)
{
    MessageHandShakeCredentialsSend send;
    send.password = QStringLiteral("pw");
    send.token = QStringLiteral("t");
    const auto sent = expectGolden(send, hexBytes("fa010000 02000000 70770000 01000000 74000000"), kV320);
    EXPECT_EQ(sent.password, send.password);
    EXPECT_EQ(sent.token, send.token);

    MessageConnectionShutdown shutdown;
    shutdown.reason = QStringLiteral("bye");
    EXPECT_EQ(expectGolden(shutdown, hexBytes("fc010000 03000000 62796500 00000000"), kV320).reason, shutdown.reason);

    MessageHandShakeConfig config;
    config.config = {{"k", "v"}};
    EXPECT_EQ(expectGolden(config, hexBytes("fd010000 01000000 01000000 6b000000 01000000 76000000"), kV320).config, config.config);

    MessageQuillonMigrationsList migrations;
    migrations.migrations = {{"quillon", 7}};
    EXPECT_EQ(expectGolden(migrations, hexBytes("fe010000 01000000 07000000 7175696c 6c6f6e00 07000000"), kV320).migrations,
              migrations.migrations);
}

TEST(HandShakeGolden, CredentialsResponse)
{
    MessageHandShakeCredentialsResponse response;
    response.userId = 42;
    response.username = QStringLiteral("u@x");
    response.tokenHash = QStringLiteral("h");
    const auto decoded =
        expectGolden(response, hexBytes("fb010000 00000000 2a000000 03000000 75407800 01000000 68000000 00000000"), kV320);
    EXPECT_EQ(decoded.userId, 42);
    EXPECT_EQ(decoded.username, response.username);
    EXPECT_EQ(decoded.tokenHash, response.tokenHash);
}

TEST(HandShakeConnect, ProtocolCountLimit)
{
    MessageHandShakeConnect connect;
    for (int i = 0; i < 100; ++i)
        connect.protocols.append("3.2.0");
    EXPECT_EQ(decode<MessageHandShakeConnect>(encode(connect, kV320), kV320).protocols.size(), 100);

    connect.protocols.append("3.2.0");
    const QByteArray tooMany = encode(connect, kV320); // the writer does not limit the count
    try {
        decode<MessageHandShakeConnect>(tooMany, kV320);
        FAIL() << "101 protocols accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Too many protocols in a hand shake message");
    }

    // A forged count is refused before anything is read or reserved.
    EXPECT_THROW(decode<MessageHandShakeConnect>(hexBytes("f4010000 ffffffff"), kV320),
                 std::invalid_argument);
}

TEST(HandShakeConnect, EntryLimits)
{
    MessageHandShakeConnect connect;
    connect.protocols = {QByteArray(101, '1')};
    EXPECT_THROW(encode(connect, kV320), std::invalid_argument);

    const QByteArray longEntry = hexBytes("f4010000 01000000") + byteString(QByteArray(101, '1'));
    EXPECT_THROW(decode<MessageHandShakeConnect>(longEntry, kV320), std::out_of_range);
}

TEST(HandShakeConnect, NewestProtocol)
{
    MessageHandShakeConnect connect;
    EXPECT_TRUE(connect.newestProtocol().isNull());
    connect.protocols = {QByteArray(), "3.0.0"};
    EXPECT_TRUE(connect.newestProtocol().isNull());
    connect.protocols = {QByteArray("3.1.0\0junk", 10)};
    EXPECT_EQ(connect.newestProtocol(), QStringLiteral("3.1.0"));
}

TEST(HandShakeConnectResponse, FieldsDependOnTheMessagesOwnProtocol)
{
    MessageHandShakeConnectResponse full;
    full.accepted = MessageHandShakeConnectResponse::Resumed;
    full.protocol = "3.2.0";
    full.serverVersion = "26.1";
    full.serverId = "id";
    full.serverEndonym = QString(QChar(0x00d6));
    full.extensions = {{"b", "2"}, {"a", "1"}};
    // The negotiated version of the writer does not matter: 0 here.
    const auto decoded = expectGolden(full, hexBytes(
                               "f6010000 02000000 00000000 05000000 332e322e 30000000 04000000 32362e31 "
                               "02000000 69640000 02000000 c3960000 02000000 "
                               "01000000 61000000 01000000 31000000 01000000 62000000 01000000 32000000"), 0);
    EXPECT_EQ(decoded.serverId, full.serverId);
    EXPECT_EQ(decoded.serverEndonym, full.serverEndonym);
    EXPECT_EQ(decoded.extensions, full.extensions);

    MessageHandShakeConnectResponse at190 = full;
    at190.protocol = "1.9.0";
    const auto old190 =
        expectGolden(at190, hexBytes("f6010000 02000000 00000000 05000000 312e392e 30000000 04000000 32362e31"), kV320);
    EXPECT_EQ(old190.serverVersion, QByteArray("26.1"));
    EXPECT_TRUE(old190.serverId.isEmpty());

    MessageHandShakeConnectResponse at180 = full;
    at180.protocol = "1.8.0";
    EXPECT_TRUE(expectGolden(at180, hexBytes("f6010000 02000000 00000000 05000000 312e382e 30000000"), kV320).serverVersion.isEmpty());
}

TEST(HandShakeConnectResponse, RefusalEndsAfterTheProtocol)
{
    MessageHandShakeConnectResponse refused;
    refused.message = QStringLiteral("no");
    refused.serverVersion = "ignored";
    const auto decoded = expectGolden(refused, hexBytes("f6010000 00000000 02000000 6e6f0000 00000000"), kV320);
    EXPECT_EQ(decoded.accepted, 0);
    EXPECT_EQ(decoded.message, QStringLiteral("no"));
    EXPECT_TRUE(decoded.serverVersion.isEmpty());
}

TEST(HandShakeConnectResponse, OldServerRefusalIsExplained)
{
    struct Case
    {
        QString text;
        QByteArray protocol;
        bool replaced;
    };
    const Case cases[] = {
        {QStringLiteral("Given protocol (3.2.0, 3.1.1) is not supported"), QByteArray(), true},
        {QStringLiteral("Given protocol () is not supported by this server"), QByteArray(), true},
        {QStringLiteral("Sorry: Given protocol (3.2.0) is not supported"), QByteArray(), false},
        {QStringLiteral("Given protocol 3.2.0 is not supported"), QByteArray(), false},
        {QStringLiteral("Given protocol (3.2.0) is not supported"), "3.0.0", false},
    };
    for (const Case& c : cases) {
        MessageHandShakeConnectResponse response;
        response.message = c.text;
        response.protocol = c.protocol;
        const auto decoded = decode<MessageHandShakeConnectResponse>(encode(response, kV320), kV320);
        if (c.replaced)
            EXPECT_EQ(decoded.message, QStringLiteral("This Brevia Haven server is too old and not supported. "
                                                      "Please update the server to 3.0.0 or newer."));
        else
            EXPECT_EQ(decoded.message, c.text);
    }
}

TEST(HandShakeConnectResponse, LimitsAndRepeatedKeys)
{
    MessageHandShakeConnectResponse response;
    response.protocol = "3.2.0";
    response.message = QString(1500, QLatin1Char('m'));
    response.serverEndonym = QString(60, QChar(0x00e9)); // 120 bytes, cut to 100
    const auto decoded = decode<MessageHandShakeConnectResponse>(encode(response, kV320), kV320);
    EXPECT_EQ(decoded.message.size(), 1000);
    EXPECT_EQ(decoded.serverEndonym, QString(50, QChar(0x00e9)));

    for (QByteArray MessageHandShakeConnectResponse::*field :
         {&MessageHandShakeConnectResponse::protocol, &MessageHandShakeConnectResponse::serverVersion,
          &MessageHandShakeConnectResponse::serverId}) {
        MessageHandShakeConnectResponse tooLong = response;
        tooLong.*field = QByteArray(101, '9');
        EXPECT_THROW(encode(tooLong, kV320), std::invalid_argument);
    }

    MessageHandShakeConnectResponse big = response;
    big.extensions = {{"k", QByteArray(100000, 'v')}};
    EXPECT_EQ(decode<MessageHandShakeConnectResponse>(encode(big, kV320), kV320).extensions, big.extensions);
    big.extensions = {{"k", QByteArray(100001, 'v')}};
    EXPECT_THROW(encode(big, kV320), std::invalid_argument);

    // A peer repeating a key: the last value is kept; the map read replaces what was there.
    QByteArray bytes = encode(response, kV320);
    bytes.chop(4);
    bytes += le32(2) + byteString("k") + byteString("first") + byteString("k") + byteString("last");
    MessageHandShakeConnectResponse target;
    target.extensions = {{"stale", "x"}};
    const Brisko::BundleCore bundle(bytes);
    MessageReader reader(bundle, nullptr, kV320);
    reader.readMessageType();
    target.read(reader);
    EXPECT_EQ(target.extensions, (QMap<QByteArray, QByteArray>{{"k", "last"}}));
}

TEST(HandShakeCredentialsResponse, BlockedCodeAtTheSwitchingVersions)
{
    struct Case
    {
        unsigned version;
        int32_t written;
    };
    const Case cases[] = {{kProtocol_3_0_0, 3}, {kProtocol_3_1_0, 4}, {kProtocol_3_2_0, 4}, {0, 3}};
    for (const Case& c : cases) {
        MessageHandShakeCredentialsResponse response;
        response.errorCode = MessageHandShakeCredentialsResponse::UserBlocked;
        response.message = QStringLiteral("User is blocked");
        const QByteArray bytes = encode(response, c.version);
        EXPECT_EQ(bytes.right(4), le32(uint32_t(c.written))) << c.version;
    }
}

TEST(HandShakeCredentialsResponse, OldPeersBlockedRefusalIsReadAsBlocked)
{
    struct Case
    {
        unsigned version;
        int32_t code;
        const char* text;
        int32_t expectedCode;
        const char* expectedText;
    };
    const Case cases[] = {
        {kProtocol_3_0_0, 3, "User has been blocked", 4, "User is blocked"},
        {kProtocol_3_0_0, 3, "user has been blocked", 3, "user has been blocked"},
        {kProtocol_3_0_0, 3, "Invalid token", 3, "Invalid token"},
        {kProtocol_3_0_0, 2, "User has been blocked", 2, "User has been blocked"},
        {kProtocol_3_1_0, 3, "User has been blocked", 3, "User has been blocked"},
    };
    for (const Case& c : cases) {
        MessageHandShakeCredentialsResponse response;
        response.errorCode = c.code;
        response.message = QString::fromUtf8(c.text);
        const auto decoded = decode<MessageHandShakeCredentialsResponse>(encode(response, kV320), c.version);
        EXPECT_EQ(decoded.errorCode, c.expectedCode) << c.text << " at " << c.version;
        EXPECT_EQ(decoded.message, QString::fromUtf8(c.expectedText));
    }
}

TEST(HandShakeCredentialsSend, LimitsInUtf8Bytes)
{
    MessageHandShakeCredentialsSend send;
    send.password = QString(51, QChar(0x00e9));
    EXPECT_THROW(encode(send, kV320), std::invalid_argument) << "102 bytes although 51 characters";
    send.password = QString(100, QLatin1Char('p'));
    send.token = QString(1024, QLatin1Char('t'));
    const auto decoded = decode<MessageHandShakeCredentialsSend>(encode(send, kV320), kV320);
    EXPECT_EQ(decoded.password, send.password);
    EXPECT_EQ(decoded.token, send.token);
    send.token += QLatin1Char('t');
    EXPECT_THROW(encode(send, kV320), std::invalid_argument);

    const QByteArray forged = le32(MESSAGE_HAND_SHAKE_CREDENTIALS_SEND) + byteString(QByteArray(101, 'p')) + le32(0);
    EXPECT_THROW(decode<MessageHandShakeCredentialsSend>(forged, kV320), std::out_of_range);
}

TEST(HandShakeTokens, LimitOf100Bytes)
{
    MessageHandShakeReconnect reconnect;
    reconnect.token = QByteArray(100, 't');
    EXPECT_EQ(decode<MessageHandShakeReconnect>(encode(reconnect, kV320), kV320).token, reconnect.token);
    reconnect.token += 't';
    EXPECT_THROW(encode(reconnect, kV320), std::invalid_argument);
    const QByteArray forged = le32(MESSAGE_HAND_SHAKE_INIT_KEY) + byteString(QByteArray(101, 'k'));
    EXPECT_THROW(decode<MessageHandShakeInitKey>(forged, kV320), std::out_of_range);
}

TEST(HandShakeInitKey, DefaultKeyIsStableAndPrintable)
{
    QByteArray fromThread;
    std::thread other([&] { fromThread = MessageHandShakeInitKey::defaultKey(); });
    const QByteArray key = MessageHandShakeInitKey::defaultKey();
    other.join();
    EXPECT_EQ(key.size(), 21);
    for (const char c : key)
        EXPECT_TRUE(c >= 0x21 && c <= 0x7e) << int(c);
    EXPECT_EQ(fromThread, key);
    EXPECT_EQ(MessageHandShakeInitKey::defaultKey().constData(), key.constData()) << "copies share the bytes";
}

TEST(HandShakeMaps, WrittenInAscendingKeyOrderAndRepeatedKeysKeepTheLast)
{
    MessageHandShakeConfig config;
    config.config = {{"zeta", "1"}, {"alpha", "2"}, {QByteArray("\xff", 1), "3"}, {"Beta", "4"}};
    const QByteArray bytes = encode(config, kV320);
    EXPECT_LT(bytes.indexOf("Beta"), bytes.indexOf("alpha"));
    EXPECT_LT(bytes.indexOf("alpha"), bytes.indexOf("zeta"));
    EXPECT_LT(bytes.indexOf("zeta"), bytes.indexOf("\xff"));

    const QByteArray repeated = le32(MESSAGE_QUILLON_MIGRATIONS_LIST) + le32(3) + byteString("m") + le32(1)
                                + byteString("n") + le32(5) + byteString("m") + le32(2);
    MessageQuillonMigrationsList list;
    list.migrations = {{"stale", 9}};
    const Brisko::BundleCore bundle(repeated);
    MessageReader reader(bundle, nullptr, kV320);
    reader.readMessageType();
    list.read(reader);
    EXPECT_EQ(list.migrations, (QMap<QByteArray, uint32_t>{{"m", 2}, {"n", 5}}));
}

TEST(HandShakeMaps, ForgedCountsEndAtTheBundlesEnd)
{
    const QByteArray forgedConfig = le32(MESSAGE_HAND_SHAKE_CONFIG) + le32(0xffffffffu) + byteString("k");
    EXPECT_THROW(decode<MessageHandShakeConfig>(forgedConfig, kV320), std::out_of_range);
    const QByteArray forgedList = le32(MESSAGE_QUILLON_MIGRATIONS_LIST) + le32(0xffffffffu);
    EXPECT_THROW(decode<MessageQuillonMigrationsList>(forgedList, kV320), std::out_of_range);
}

} // namespace
