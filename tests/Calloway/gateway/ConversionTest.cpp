/*
 * Checks the static conversions of the gateway's Calloway class from the C structs and enums of
 * its interface to the back end's own types. Requests and element locators are built by hand and
 * converted; element types, document type names and access rules are checked by number, including
 * numbers that have no entry. No server is started, and the tests share no state.
 */
#include "Calloway/gateway/Calloway.h"
#include "Calloway/rest/TypeRegistry.h"

#include <gtest/gtest.h>

namespace {

TEST(CallowayConversion, RequestCopiesTheTextsAndKeepsNullApartFromEmpty)
{
    const FxRequest withToken{7, "10.0.0.1", "secret"};
    const Request a = Calloway::Calloway::toRequest(&withToken);
    EXPECT_EQ(a.requestId, 7);
    EXPECT_EQ(a.remoteAddr, QByteArray("10.0.0.1"));
    EXPECT_EQ(a.authToken, QByteArray("secret"));

    const FxRequest empty{8, "", ""};
    const Request b = Calloway::Calloway::toRequest(&empty);
    EXPECT_TRUE(b.authToken.isEmpty());
    EXPECT_FALSE(b.authToken.isNull());

    // A null token must stay a null QByteArray. The empty token above is isEmpty() as well, so
    // isNull() is what tells the two apart.
    const FxRequest login{9, "::1", nullptr};
    EXPECT_TRUE(Calloway::Calloway::toRequest(&login).authToken.isNull());
}

TEST(CallowayConversion, ElementLocatorDecodesUtf8AndKeepsTheNumbers)
{
    // 31 lies past the 25 entries of the element type table, yet the locator must carry it
    // unchanged; mapping unknown numbers to the bad type is the work of elementType().
    const FxElementLocator c{{"can\xc3\xa4s", GCI_SERVER_INDEX}, nullptr, static_cast<FxElementType>(31)};
    const ElementLocator e = Calloway::Calloway::toElementLocator(&c);
    EXPECT_EQ(e.document.docId, QString::fromUtf8("can\xc3\xa4s"));
    EXPECT_EQ(e.document.docType, GCI_SERVER_INDEX);
    EXPECT_TRUE(e.elementId.isNull());
    EXPECT_EQ(int(e.elementType), 31);
}

TEST(CallowayConversion, ElementTypeTableCoversTheNumbersAndNothingElse)
{
    EXPECT_EQ(Calloway::s_widgetTypes.size(), 25u);
    EXPECT_EQ(Calloway::elementType(GCI_ANY_WIDGET), Calloway::sAnyWidgetType);
    EXPECT_EQ(Calloway::elementType(GCI_NOTE_WIDGET), Calloway::sNoteWidgetType);
    EXPECT_EQ(Calloway::elementType(GCI_ANNOTATION), Calloway::sAnnotationType);
    // With 25 entries the last index is 24, so 25 is the first number past the table.
    EXPECT_EQ(Calloway::elementType(static_cast<FxElementType>(25)), Calloway::sBadWidgetType);
    EXPECT_EQ(Calloway::elementType(static_cast<FxElementType>(0xffffffffu)), Calloway::sBadWidgetType);
}

TEST(CallowayConversion, DocumentTypeNames)
{
    struct Case {
        FxDocumentType type;
        const char* quillon;
        const char* display;
    };
    // A document type and its permissions share the Quillon name and differ in the display name.
    // The two mappings are independent: GCI_USER has a display name although its Quillon name is
    // unknown.
    const Case cases[] = {
        {GCI_CANVAS, "qv-brevia", "Canvas"},
        {GCI_CANVAS_PERMISSIONS, "qv-brevia", "Canvas permissions"},
        {GCI_CLIENT, "client-state", "Client"},
        {GCI_VANTOR, "unknown", "Unknown"},
        {GCI_SERVER_INDEX, "server-index", "ServerIndex"},
        {GCI_SERVER_INDEX_PERMISSIONS, "server-index", "ServerIndex permissions"},
        {GCI_USER, "unknown", "User"},
        {GCI_GROUP, "unknown", "Unknown"},
        {GCI_AUDIT_LOG, "unknown", "Unknown"},
        {static_cast<FxDocumentType>(40), "unknown", "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        EXPECT_EQ(Calloway::Calloway::fxDocTypeToQuillon(c.type), QByteArray(c.quillon));
        EXPECT_EQ(Calloway::Calloway::fxDoctypeDisplayName(c.type), QString::fromLatin1(c.display));
    }
}

TEST(CallowayConversion, AdminAndConnectionByDocumentType)
{
    // Numbers 0 to 6 and 13 need a connection, 7 to 12 do not, and 12 alone needs an admin.
    for (int t = 0; t <= 13; ++t) {
        SCOPED_TRACE(t);
        const auto type = static_cast<FxDocumentType>(t);
        EXPECT_EQ(Calloway::Calloway::requiresAdmin(type), t == 12);
        EXPECT_EQ(Calloway::Calloway::requiresConnection(type), t < 7 || t > 12);
    }
}

} // namespace
