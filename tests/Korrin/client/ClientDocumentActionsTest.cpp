/*
 * Checks that document messages decode from hand-built bytes to the right action and encode back
 * to the same bytes. Two helpers carry the tests: one runs bytes through a reader and a freshly
 * filled factory, the other runs an action through a writer, both at the same protocol version. A
 * parameterised test covers the round trip for seven messages. The remaining tests cover refused
 * input, one flag and the limits on text fields.
 */
#include "ClientDocumentActions_p.h"
#include "protocol/MessageStatistics.h"
#include "protocol/ProtocolVersion.h"
#include "protocol/MessageWriter.h"

#include "support/GoldenBytes.h"
#include "support/ThrownText.h"
#include "support/WireBuilder.h"

#include "brisko/BundleCore.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

using TestSupport::WireBuilder;

namespace {

struct ActionCase
{
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* name;
    QByteArray wire;
    const std::type_info& action;
};

class ClientDocumentActionBytes : public ::testing::TestWithParam<ActionCase>
{
};

Korrin::ActionFactoryT<Korrin::ClientDocumentAction> factory()
{
    Korrin::ActionFactoryT<Korrin::ClientDocumentAction> result;
    Korrin::registerClientDocumentActions(result);
    return result;
}

// Callers use the actions after the core, the statistics and the reader are gone, so an action may
// keep no reference to them.
std::vector<std::shared_ptr<Korrin::ClientDocumentAction>> decode(const QByteArray& wire)
{
    const Brisko::BundleCore core(wire);
    Korrin::MessageStatistics statistics;
    Korrin::MessageReader reader(core, &statistics, Korrin::kProtocol_3_2_0);
    return factory().readActions(reader, 0);
}

QByteArray encode(Korrin::Action& action)
{
    Brisko::BundleCore core;
    Korrin::MessageStatistics statistics;
    Korrin::MessageWriter writer(core, &statistics, Korrin::kProtocol_3_2_0);
    action.writeTo(writer);
    return core.bytes();
}

TEST_P(ClientDocumentActionBytes, DecodeToItsActionAndWriteBackTheSameBytes)
{
    const ActionCase& c = GetParam();
    const auto actions = decode(c.wire);
    ASSERT_EQ(actions.size(), 1u);
    // Through a reference to a polymorphic type, typeid gives the class the factory really made
    // and not the base class.
    const Korrin::ClientDocumentAction& first = *actions[0];
    EXPECT_EQ(typeid(first), c.action);
    EXPECT_BYTES_EQ(encode(*actions[0]), c.wire);
}

// A wire begins with the message type, by which the factory picks the action, and the fields
// follow in reading order. In InfoList the third number is the count of records, here 1. Since the
// bytes are compared as a whole, a field skipped on reading or written in another order would
// show.
INSTANTIATE_TEST_SUITE_P(
    Stream8, ClientDocumentActionBytes,
    ::testing::Values(
        ActionCase{"InfoList",
                   WireBuilder().u32(403).u32(1).u32(1)
                       .str("Plan").str("3").str("qv-brevia").str("doc-1").str("active_autosave")
                       .u32(1).u32(0).i64(1 << 24).u64(4096).i64(2 << 24).bytes(),
                   typeid(Korrin::ClientActionDocumentInfoList)},
        ActionCase{"InfoUpdate", WireBuilder().u32(422).str("doc-1").u64(77).i64(5 << 24).bytes(),
                   typeid(Korrin::ClientActionDocumentInfoUpdate)},
        ActionCase{"NewResponse", WireBuilder().u32(405).u32(1000001).i32(1).str("").str("Plan (2)").bytes(),
                   typeid(Korrin::ClientActionDocumentNewResponse)},
        ActionCase{"SubscribeResponse", WireBuilder().u32(409).str("doc-1").i32(6).str("Wrong password").u64(1).bytes(),
                   typeid(Korrin::ClientActionDocumentSubscribeResponse)},
        ActionCase{"ChangeState",
                   WireBuilder().u32(406).str("doc-1").str("archived").i32(0).str("secret").i32(1).u32(9).bytes(),
                   typeid(Korrin::ClientActionDocumentChangeState)},
        ActionCase{"ChangeResponse", WireBuilder().u32(412).str("doc-1").str("Not allowed").i32(2).u32(4).bytes(),
                   typeid(Korrin::ClientActionDocumentChangeResponse)},
        ActionCase{"JSONImportResponse",
                   WireBuilder().u32(416).i32(1).u32(3).str("").u32(1).str("hash-1").u64(512).bytes(),
                   typeid(Korrin::ClientActionDocumentJSONImportResponse)}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

TEST(ClientDocumentActionRead, RefusalsName)
{
    struct Case
    {
        const char* what;
        QByteArray wire;
        // When empty, only the type of the exception is checked and not its text.
        std::string text;
    };
    // The first wire ends right after the count 100001. Had a record been read before the count
    // was checked, the error would be out_of_range and not invalid_argument.
    const std::vector<Case> cases = {
        {"list over 100000 records, before any is read", WireBuilder().u32(403).u32(1).u32(100001).bytes(),
         "MessageDocumentInfoList # Too many documents in a message"},
        {"password type 2",
         WireBuilder().u32(406).str("doc-1").str("archived").i32(0).str("").i32(2).u32(0).bytes(), ""},
        {"unknown type", WireBuilder().u32(400).bytes(), "ActionFactory::addActionsToList # Missing factory"},
    };
    for (const Case& c : cases) {
        const std::string text = TestSupport::thrownText<std::invalid_argument>([&] { decode(c.wire); });
        if (!c.text.empty()) {
            EXPECT_EQ(text, c.text) << c.what;
        }
    }
    // Stands apart from the table because the exception type differs: the bytes end after the
    // document id, where a number should follow.
    EXPECT_EQ(TestSupport::thrownText<std::out_of_range>([&] { decode(WireBuilder().u32(422).str("doc-1").bytes()); }),
              "BundleReader::read # tried to read past the end");
}

TEST(ClientDocumentActionRead, ImportSuccessIsOnlyOne)
{
    // The success field holds 2, which a plain conversion to bool would turn into true. Only 1
    // counts as success.
    const auto actions = decode(WireBuilder().u32(416).i32(2).u32(3).str("").u32(0).bytes());
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_FALSE(static_cast<Korrin::ClientActionDocumentJSONImportResponse&>(*actions[0]).message().success);
}

TEST(ClientDocumentActionWrite, ChangeResponseTextIsCutToItsLimit)
{
    Korrin::ClientActionDocumentChangeResponse action;
    action.message().documentId = "doc-1";
    // After the round trip 1000 of the 1500 characters are left, and no error is raised.
    action.message().errorText = QByteArray(1500, 'x');
    const auto back = decode(encode(action));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(static_cast<Korrin::ClientActionDocumentChangeResponse&>(*back[0]).message().errorText,
              QByteArray(1000, 'x'));
}

TEST(ClientDocumentActionWrite, OverlongDocumentIdIsRefused)
{
    Korrin::ClientActionDocumentInfoUpdate action;
    // An id that is too long is not shortened like the error text above; encode throws and returns
    // no bytes.
    action.message().documentId = QByteArray(101, 'd');
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { encode(action); }), "Too long text field");
}

} // namespace
