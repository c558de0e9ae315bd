#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentChangeName.h"
#include "protocol/MessageDocumentChangePassword.h"
#include "protocol/MessageDocumentChangeResponse.h"
#include "protocol/MessageDocumentChangeState.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentDelete.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageDocumentInfoList.h"
#include "protocol/MessageDocumentInfoUpdate.h"
#include "protocol/MessageDocumentJSONImport.h"
#include "protocol/MessageDocumentJSONImportResponse.h"
#include "protocol/MessageDocumentJSONRequest.h"
#include "protocol/MessageDocumentJSONResponse.h"
#include "protocol/MessageDocumentLoadFromStorage.h"
#include "protocol/MessageDocumentNew.h"
#include "protocol/MessageDocumentNewResponse.h"
#include "protocol/MessageDocumentRequestListAll.h"
#include "protocol/MessageDocumentSaveToStorage.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageDocumentSubscribeResponse.h"
#include "protocol/MessageDocumentUnsubscribe.h"
#include "protocol/MessageDocumentVerifyPassword.h"

#include "support/GoldenBytes.h"
#include "support/ThrownText.h"
#include "support/WireBuilder.h"
#include "support/protocol/MessageGolden.h"

#include <gtest/gtest.h>

namespace {

using namespace Korrin;
using MessageGolden::decode;
using MessageGolden::decodeInto;
using MessageGolden::encode;
using MessageGolden::expectEveryTruncationRefused;
using MessageGolden::expectGolden;
using TestSupport::WireBuilder;
using TestSupport::hexBytes;
using TestSupport::thrownText;

const QByteArray kDocId = "3d1f9b7c-5a2e-4f60-8c1d-7e9a0b2c4d6f";

MessageDocumentInfoList::Info sampleInfo()
{
    MessageDocumentInfoList::Info info;
    info.name = QString::fromUtf8("Plan Ä");
    info.version = 12;
    info.typeName = "canvas";
    info.documentId = kDocId;
    info.stateName = "active_autosave";
    info.hasMainPassword = true;
    info.hasAccessPassword = false;
    info.size = 123456789012ull;
    info.modified = Ferrow::TimeStamp(0x0123456789abcdefll);
    info.created = Ferrow::TimeStamp(-5);
    return info;
}

// The record in wire order: created comes before size and modified.
WireBuilder& appendSampleInfo(WireBuilder& w)
{
    return w.str(QString::fromUtf8("Plan Ä").toUtf8())
        .str("12")
        .str("canvas")
        .str(kDocId)
        .str("active_autosave")
        .u32(1)
        .u32(0)
        .i64(-5)
        .u64(123456789012ull)
        .i64(0x0123456789abcdefll);
}

template <typename M>
M passwordRequest()
{
    M m;
    m.documentId = kDocId;
    m.password = "secret";
    m.passwordType = AccessPassword;
    m.requestId = 41;
    return m;
}

template <typename M>
void expectPasswordRequestGolden(uint32_t type)
{
    SCOPED_TRACE(type);
    expectGolden(passwordRequest<M>(), WireBuilder().u32(type).str(kDocId).str("secret").i32(1).u32(41).bytes());
}

TEST(DocumentMessages, GoldenBytesOfRequests)
{
    MessageDocumentSubscribe subscribe;
    subscribe.documentId = kDocId;
    subscribe.documentWireId = 3;
    subscribe.password = "pw";
    subscribe.passwordType = MainPassword;
    expectGolden(subscribe, WireBuilder().u32(400).str(kDocId).u32(3).str("pw").i32(0).bytes());

    MessageDocumentUnsubscribe unsubscribe;
    unsubscribe.documentWireId = 3;
    expectGolden(unsubscribe, hexBytes("91010000 03000000"));

    MessageDocumentNew created;
    created.password = "main";
    created.documentWireId = 8;
    created.info = sampleInfo();
    WireBuilder newBytes;
    newBytes.u32(404).str("main").u32(8);
    expectGolden(created, appendSampleInfo(newBytes).bytes());

    MessageDocumentChangeState state;
    state.documentId = kDocId;
    state.stateName = "active_autosave";
    state.flags = DiscardChanges;
    state.password = "pw";
    state.passwordType = AccessPassword;
    state.requestId = 17;
    expectGolden(state, WireBuilder().u32(406).str(kDocId).str("active_autosave").i32(2).str("pw").i32(1).u32(17).bytes());

    expectPasswordRequestGolden<MessageDocumentLoadFromStorage>(407);
    expectPasswordRequestGolden<MessageDocumentSaveToStorage>(408);
    expectPasswordRequestGolden<MessageDocumentVerifyPassword>(411);
    expectPasswordRequestGolden<MessageDocumentJSONRequest>(413);
    expectPasswordRequestGolden<MessageDocumentDelete>(421);

    MessageDocumentChangePassword password;
    password.documentId = kDocId;
    password.currentPassword = "old";
    password.newPassword = QString::fromUtf8("néw");
    password.passwordType = MainPassword;
    password.requestId = 2;
    expectGolden(password,
                 WireBuilder().u32(410).str(kDocId).str("old").str(QString::fromUtf8("néw").toUtf8()).i32(0).u32(2).bytes());

    MessageDocumentChangeName rename;
    rename.documentId = kDocId;
    rename.name = "Renamed";
    rename.password = "pw";
    rename.requestId = 9;
    expectGolden(rename, WireBuilder().u32(417).str(kDocId).str("Renamed").str("pw").u32(9).bytes());

    MessageDocumentConnectionActive active;
    active.documentWireId = 0x01020304;
    expectGolden(active, hexBytes("dc000000 04030201"));
}

TEST(DocumentMessages, MessagesWithoutFieldsAreTheIdentifierAlone)
{
    expectGolden(MessageDocumentRequestListAll(), hexBytes("92010000"));
    expectGolden(MessageDocumentBegin(), hexBytes("dd000000"));
    expectGolden(MessageDocumentEnd(), hexBytes("de000000"));
}

TEST(DocumentMessages, GoldenBytesOfAnswers)
{
    MessageDocumentInfoList list;
    list.completeList = true;
    list.documents = {sampleInfo(), MessageDocumentInfoList::Info()};
    WireBuilder listBytes;
    listBytes.u32(403).u32(1).u32(2);
    appendSampleInfo(listBytes).str({}).str("0").str({}).str({}).str({}).u32(0).u32(0).i64(0).u64(0).i64(0);
    expectGolden(list, listBytes.bytes());

    MessageDocumentNewResponse newResponse;
    newResponse.documentWireId = 8;
    newResponse.result = MessageDocumentNewResponse::kCreated;
    newResponse.documentName = "Plan (2)";
    expectGolden(newResponse, WireBuilder().u32(405).u32(8).i32(1).str({}).str("Plan (2)").bytes());

    MessageDocumentSubscribeResponse subscribed;
    subscribed.documentId = kDocId;
    subscribed.result = MessageDocumentSubscribeResponse::Subscribed;
    subscribed.message = "ok";
    subscribed.connectionFlags = MessageDocumentSubscribeResponse::kViewOnly | (1ull << 40);
    expectGolden(subscribed, WireBuilder().u32(409).str(kDocId).i32(1).str("ok").u64(1 | (1ull << 40)).bytes());

    MessageDocumentChangeResponse change;
    change.documentId = kDocId;
    change.errorText = "Wrong password";
    change.result = MessageDocumentChangeResponse::PermissionDenied;
    change.requestId = 41;
    expectGolden(change, WireBuilder().u32(412).str(kDocId).str("Wrong password").i32(2).u32(41).bytes());

    MessageDocumentInfoUpdate update;
    update.documentId = kDocId;
    update.size = 4096;
    update.modified = Ferrow::TimeStamp(1ll << 40);
    expectGolden(update, WireBuilder().u32(422).str(kDocId).u64(4096).i64(1ll << 40).bytes());

    MessageDocumentJSONImportResponse imported;
    imported.success = true;
    imported.requestId = 5;
    imported.errorText = "";
    imported.assetSizes.insert(QByteArray(32, 'h'), 1000);
    expectGolden(imported, WireBuilder().u32(416).i32(1).u32(5).str({}).u32(1).str(QByteArray(32, 'h')).u64(1000).bytes());
}

MessageDocumentJSONResponse sampleExport()
{
    MessageDocumentJSONResponse json;
    json.documentId = kDocId;
    json.requestId = 77;
    json.status = MessageDocumentJSONResponse::Success;
    json.message = "done";
    json.metadata = qCompress(QByteArray("{\"name\":\"Plan\"}"));
    json.nodes = qCompress(QByteArray("{\"nodes\":[]}"));
    json.assets = {{QByteArray(32, '\x11'), 10, "a.png"}, {QByteArray(4, '\x22'), 1ull << 33, QString()}};
    return json;
}

WireBuilder sampleExportFields(uint32_t type)
{
    const MessageDocumentJSONResponse json = sampleExport();
    WireBuilder w;
    w.u32(type).str(kDocId).u32(77).i32(1).str("done").str(json.metadata).str(json.nodes).u32(2);
    w.u64(10).str(QByteArray(32, '\x11')).str("a.png");
    w.u64(1ull << 33).str(QByteArray(4, '\x22')).str({});
    return w;
}

TEST(DocumentMessages, ExportAndImportShareOneLayout)
{
    expectGolden(sampleExport(), sampleExportFields(414).bytes());

    MessageDocumentJSONImport import;
    static_cast<MessageDocumentJSONResponse&>(import) = sampleExport();
    import.folderId = "folder-1";
    expectGolden(import, sampleExportFields(415).str("folder-1").bytes());

    // Written through the base class, an import still carries its own identifier and folder.
    const MessageDocumentJSONResponse& asBase = import;
    EXPECT_EQ(asBase.type(), MESSAGE_DOCUMENT_JSON_IMPORT);
    EXPECT_EQ(encode(asBase), sampleExportFields(415).str("folder-1").bytes());
}

TEST(DocumentMessages, AssetRecordIsWrittenSizeFirst)
{
    MessageDocumentJSONResponse json;
    json.status = MessageDocumentJSONResponse::Failure;
    const QByteArray withoutAssets = encode(json);
    json.assets = {{QByteArray(32, 'h'), 10, "a.png"}};
    const QByteArray withAsset = encode(json);
    ASSERT_EQ(withAsset.size() - withoutAssets.size(), 56);
    EXPECT_EQ(withAsset.right(56), WireBuilder().u64(10).str(QByteArray(32, 'h')).str("a.png").bytes());
}

TEST(DocumentMessages, InfoRecordCutsItsNameAtACharacterBoundary)
{
    struct Case
    {
        const char* what;
        QString name;
        QByteArray written;
    };
    const QString twoByte = QString::fromUtf8("é");
    const Case cases[] = {
        {"501 ASCII characters", QString(501, 'a'), QByteArray(500, 'a')},
        {"two-byte character across the limit", QString(499, 'a') + twoByte, QByteArray(499, 'a')},
        {"two-byte character ending at the limit", QString(498, 'a') + twoByte + "b",
         QByteArray(498, 'a') + twoByte.toUtf8()},
        {"exactly 500 bytes", QString(500, 'a'), QByteArray(500, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageDocumentNew created;
        created.info.name = c.name;
        const QByteArray bytes = encode(created);
        // identifier, empty password, wire id, then the name
        EXPECT_EQ(bytes.mid(12, 4 + c.written.size()), WireBuilder().str(c.written).bytes().left(4 + c.written.size()));
        MessageDocumentNew decoded;
        decodeInto(decoded, bytes);
        EXPECT_EQ(decoded.info.name.toUtf8(), c.written);
    }
}

TEST(DocumentMessages, InfoRecordVersionTravelsAsDecimalText)
{
    MessageDocumentNew created;
    created.info.version = -3;
    const QByteArray bytes = encode(created);
    EXPECT_EQ(bytes.mid(16, 8), WireBuilder().str("-3").bytes());
    MessageDocumentNew decoded;
    decodeInto(decoded, bytes);
    EXPECT_EQ(decoded.info.version, -3);

    for (const QByteArray& text : {QByteArray("v2"), QByteArray(""), QByteArray("12abc"), QByteArray("99999999999")}) {
        SCOPED_TRACE(text.constData());
        WireBuilder w;
        w.u32(404).str({}).u32(1).str("n").str(text).str("t").str("id").str("archived").u32(0).u32(0).i64(0).u64(0).i64(0);
        decoded.info.version = 55;
        decodeInto(decoded, w.bytes());
        EXPECT_EQ(decoded.info.version, 0);
    }
}

TEST(DocumentMessages, InfoRecordFlagsReadAnyNonZeroAsTrue)
{
    WireBuilder w;
    w.u32(403).u32(7).u32(1).str("n").str("1").str("t").str("id").str("archived").u32(7).u32(0x80000000).i64(0).u64(0).i64(0);
    MessageDocumentInfoList list;
    decodeInto(list, w.bytes());
    EXPECT_TRUE(list.completeList);
    ASSERT_EQ(list.documents.size(), 1);
    EXPECT_TRUE(list.documents[0].hasMainPassword);
    EXPECT_TRUE(list.documents[0].hasAccessPassword);
    // Written back as 0 or 1.
    EXPECT_EQ(encode(list).mid(4, 4), hexBytes("01000000"));
}

TEST(DocumentMessages, WriterLimits)
{
    struct Case
    {
        const char* field;
        int limit;
        std::function<void(const QByteArray&)> write;
    };
    const Case cases[] = {
        {"record state name", 50, [](const QByteArray& b) { MessageDocumentNew m; m.info.stateName = b; encode(m); }},
        {"record type name", 100, [](const QByteArray& b) { MessageDocumentNew m; m.info.typeName = b; encode(m); }},
        {"record document id", 100, [](const QByteArray& b) { MessageDocumentNew m; m.info.documentId = b; encode(m); }},
        {"406 state name", 20, [](const QByteArray& b) { MessageDocumentChangeState m; m.stateName = b; encode(m); }},
        {"subscribe password", 100, [](const QByteArray& b) { MessageDocumentSubscribe m; m.password = QString::fromUtf8(b); encode(m); }},
        {"new password", 100, [](const QByteArray& b) { MessageDocumentChangePassword m; m.newPassword = QString::fromUtf8(b); encode(m); }},
        {"subscribe document id", 100, [](const QByteArray& b) { MessageDocumentSubscribe m; m.documentId = b; encode(m); }},
        {"import folder id", 128, [](const QByteArray& b) { MessageDocumentJSONImport m; m.folderId = b; encode(m); }},
        {"metadata JSON", 10000, [](const QByteArray& b) { MessageDocumentJSONResponse m; m.metadata = b; encode(m); }},
        {"asset hash", 1000, [](const QByteArray& b) { MessageDocumentJSONResponse m; m.assets = {{b, 1, "f"}}; encode(m); }},
        {"import response hash", 1000, [](const QByteArray& b) { MessageDocumentJSONImportResponse m; m.assetSizes.insert(b, 1); encode(m); }},
        {"info update document id", 100, [](const QByteArray& b) { MessageDocumentInfoUpdate m; m.documentId = b; encode(m); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_NO_THROW(c.write(QByteArray(c.limit, 'x')));
        EXPECT_EQ(thrownText<std::invalid_argument>([&] { c.write(QByteArray(c.limit + 1, 'x')); }),
                  "Too long text field");
    }
}

TEST(DocumentMessages, TextsThatAreCutNeverFail)
{
    MessageDocumentNewResponse response;
    response.errorText = QString(5000, 'e');
    response.documentName = QString(600, 'n');
    MessageDocumentNewResponse decoded;
    decodeInto(decoded, encode(response));
    EXPECT_EQ(decoded.errorText, QString(1000, 'e'));
    EXPECT_EQ(decoded.documentName, QString(500, 'n'));

    MessageDocumentSubscribeResponse subscribed;
    subscribed.message = QString(1001, 'm');
    MessageDocumentSubscribeResponse subscribedRead;
    decodeInto(subscribedRead, encode(subscribed));
    EXPECT_EQ(subscribedRead.message.size(), 1000);

    MessageDocumentChangeName rename;
    rename.name = QString(501, 'r');
    MessageDocumentChangeName renameRead;
    decodeInto(renameRead, encode(rename));
    EXPECT_EQ(renameRead.name.size(), 500);

    MessageDocumentJSONResponse json;
    json.assets = {{"h", 1, QString(1200, 'f')}};
    MessageDocumentJSONResponse jsonRead;
    decodeInto(jsonRead, encode(json));
    EXPECT_EQ(jsonRead.assets[0].fileName.size(), 1000);
}

TEST(DocumentMessages, ChangeResponseCutsTheErrorBytesPlainly)
{
    MessageDocumentChangeResponse response;
    response.errorText = QByteArray(1500, 'x');
    const QByteArray bytes = encode(response);
    EXPECT_EQ(bytes.mid(8, 1004), WireBuilder().str(QByteArray(1000, 'x')).bytes());

    // No character boundary is looked for: a two-byte character over the limit is split.
    response.errorText = QByteArray(999, 'x') + QString::fromUtf8("é").toUtf8();
    MessageDocumentChangeResponse decoded;
    decodeInto(decoded, encode(response));
    EXPECT_EQ(decoded.errorText, response.errorText.left(1000));
}

TEST(DocumentMessages, InfoListCountIsLimitedByTheReader)
{
    MessageDocumentInfoList list;
    list.documents = QVector<MessageDocumentInfoList::Info>(100000);
    MessageDocumentInfoList read;
    decodeInto(read, encode(list));
    EXPECT_EQ(read.documents.size(), 100000);

    // Refused before any record is read, whatever follows the count.
    read.documents = {sampleInfo()};
    const QByteArray tooMany = WireBuilder().u32(403).u32(0).u32(100001).bytes();
    EXPECT_EQ(thrownText<std::invalid_argument>([&] { decodeInto(read, tooMany); }),
              "MessageDocumentInfoList # Too many documents in a message");
    EXPECT_EQ(read.documents.size(), 1);
}

TEST(DocumentMessages, CountsBeyondTheBundleFailWithoutReservingEntries)
{
    // Each claims far more entries than the bytes that follow could hold.
    struct Case
    {
        const char* message;
        QByteArray bytes;
        std::function<void(const QByteArray&)> decode;
    };
    WireBuilder json;
    json.u32(414).str(kDocId).u32(1).i32(1).str({}).str({}).str({}).u32(0xffffffff).u64(1);
    const Case cases[] = {
        {"403", WireBuilder().u32(403).u32(1).u32(100000).u32(0).bytes(),
         [](const QByteArray& b) { MessageDocumentInfoList m; decodeInto(m, b); }},
        {"414", json.bytes(), [](const QByteArray& b) { MessageDocumentJSONResponse m; decodeInto(m, b); }},
        {"416", WireBuilder().u32(416).i32(1).u32(1).str({}).u32(0x7fffffff).str("h").bytes(),
         [](const QByteArray& b) { MessageDocumentJSONImportResponse m; decodeInto(m, b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(thrownText<std::out_of_range>([&] { c.decode(c.bytes); }),
                  "BundleReader::read # tried to read past the end");
    }
}

TEST(DocumentMessages, ExportStatusOutsideItsValuesIsRefused)
{
    for (int32_t status : {0, 4, -1}) {
        SCOPED_TRACE(status);
        MessageDocumentJSONResponse json = sampleExport();
        json.status = static_cast<MessageDocumentJSONResponse::Status>(status);
        MessageDocumentJSONResponse read;
        EXPECT_EQ(thrownText<std::invalid_argument>([&] { decodeInto(read, encode(json)); }),
                  "MessageDocumentJsonResponse::read bad enum");
        MessageDocumentJSONImport import;
        import.status = json.status;
        MessageDocumentJSONImport importRead;
        EXPECT_EQ(thrownText<std::invalid_argument>([&] { decodeInto(importRead, encode(import)); }),
                  "MessageDocumentJsonResponse::read bad enum");
    }
    for (auto status : {MessageDocumentJSONResponse::InvalidPassword, MessageDocumentJSONResponse::Failure}) {
        MessageDocumentJSONResponse json;
        json.status = status;
        MessageDocumentJSONResponse read;
        decodeInto(read, encode(json));
        EXPECT_EQ(read.status, status);
    }
}

TEST(DocumentMessages, ImportResponseSuccessIsExactlyOneAndLaterHashesWin)
{
    for (const auto& [wire, success] : {std::pair{1, true}, {2, false}, {0, false}, {-1, false}}) {
        SCOPED_TRACE(wire);
        MessageDocumentJSONImportResponse read;
        decodeInto(read, WireBuilder().u32(416).i32(wire).u32(3).str("e").u32(0).bytes());
        EXPECT_EQ(read.success, success);
    }

    const QByteArray repeated =
        WireBuilder().u32(416).i32(1).u32(3).str({}).u32(3).str("a").u64(1).str("b").u64(2).str("a").u64(7).bytes();
    MessageDocumentJSONImportResponse read;
    read.assetSizes.insert("stale", 9);
    decodeInto(read, repeated);
    const QMap<QByteArray, uint64_t> expected{{"a", 7}, {"b", 2}};
    EXPECT_EQ(read.assetSizes, expected);
}

TEST(DocumentMessages, PasswordTypeOtherThanMainOrAccessIsRefused)
{
    struct Case
    {
        const char* message;
        std::function<QByteArray(int32_t)> bytesWithType;
        std::function<void(const QByteArray&)> decode;
    };
    auto request = [](uint32_t type) {
        return [type](int32_t p) { return WireBuilder().u32(type).str(kDocId).str("pw").i32(p).u32(1).bytes(); };
    };
    const Case cases[] = {
        {"400", [](int32_t p) { return WireBuilder().u32(400).str(kDocId).u32(1).str("pw").i32(p).bytes(); },
         [](const QByteArray& b) { MessageDocumentSubscribe m; decodeInto(m, b); }},
        {"406", [](int32_t p) { return WireBuilder().u32(406).str(kDocId).str("archived").i32(0).str("pw").i32(p).u32(1).bytes(); },
         [](const QByteArray& b) { MessageDocumentChangeState m; decodeInto(m, b); }},
        {"407", request(407), [](const QByteArray& b) { MessageDocumentLoadFromStorage m; decodeInto(m, b); }},
        {"408", request(408), [](const QByteArray& b) { MessageDocumentSaveToStorage m; decodeInto(m, b); }},
        {"410", [](int32_t p) { return WireBuilder().u32(410).str(kDocId).str("a").str("b").i32(p).u32(1).bytes(); },
         [](const QByteArray& b) { MessageDocumentChangePassword m; decodeInto(m, b); }},
        {"411", request(411), [](const QByteArray& b) { MessageDocumentVerifyPassword m; decodeInto(m, b); }},
        {"413", request(413), [](const QByteArray& b) { MessageDocumentJSONRequest m; decodeInto(m, b); }},
        {"421", request(421), [](const QByteArray& b) { MessageDocumentDelete m; decodeInto(m, b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_NO_THROW(c.decode(c.bytesWithType(0)));
        EXPECT_NO_THROW(c.decode(c.bytesWithType(1)));
        for (int32_t bad : {2, -1})
            EXPECT_EQ(thrownText<std::invalid_argument>([&] { c.decode(c.bytesWithType(bad)); }),
                      "Bad password type");
    }
}

TEST(DocumentMessages, EveryTruncatedEncodingIsRefused)
{
    MessageDocumentInfoList list;
    list.documents = {sampleInfo()};
    expectEveryTruncationRefused<MessageDocumentInfoList>(encode(list));
    MessageDocumentNew created;
    created.info = sampleInfo();
    expectEveryTruncationRefused<MessageDocumentNew>(encode(created));
    expectEveryTruncationRefused<MessageDocumentJSONResponse>(sampleExportFields(414).bytes());
    expectEveryTruncationRefused<MessageDocumentJSONImport>(sampleExportFields(415).str("f").bytes());
    MessageDocumentJSONImportResponse imported;
    imported.assetSizes.insert("hash", 5);
    expectEveryTruncationRefused<MessageDocumentJSONImportResponse>(encode(imported));
    expectEveryTruncationRefused<MessageDocumentChangeState>(encode(MessageDocumentChangeState()));
    expectEveryTruncationRefused<MessageDocumentSubscribeResponse>(encode(MessageDocumentSubscribeResponse()));
    expectEveryTruncationRefused<MessageDocumentChangeResponse>(encode(MessageDocumentChangeResponse()));
    expectEveryTruncationRefused<MessageDocumentInfoUpdate>(encode(MessageDocumentInfoUpdate()));
    expectEveryTruncationRefused<MessageDocumentDelete>(encode(passwordRequest<MessageDocumentDelete>()));
}

} // namespace
