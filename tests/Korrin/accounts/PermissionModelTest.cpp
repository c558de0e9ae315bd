/*
 * Checks how permission sets and their levels turn into text and bytes and back. The helper
 * words() builds the expected byte strings, so a layout can be read as a list of 32-bit numbers.
 * The attribute tests pass a set through a writer or a raw byte string, read it back, and compare
 * value, text and the number of change notices. Rejected input has to leave the held value as it
 * was.
 */
#include "accounts/AttributeResourcePermissions.h"
#include "accounts/Permission.h"
#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Korrin;

namespace {

// Builds the bytes by shifting, so the expected order is little-endian on any host: 258 becomes 02
// 01 00 00. The cast to unsigned makes the shift well defined for negative values, and -1 becomes
// ff ff ff ff.
QByteArray words(std::initializer_list<int32_t> values)
{
    QByteArray bytes;
    for (int32_t v : values) {
        char le[4];
        for (int i = 0; i < 4; ++i)
            le[i] = char((uint32_t(v) >> (8 * i)) & 0xff);
        bytes.append(le, 4);
    }
    return bytes;
}

TEST(PermissionTexts, LevelsAndActions)
{
    TestSupport::TraceCapture trace;
    EXPECT_EQ(strToPermission(QStringLiteral("Nobody")), Permission::Nobody);
    EXPECT_EQ(strToPermission(QStringLiteral("Edit")), Permission::Edit);
    // Matching is exact: another case, a leading blank or an empty text all give None. Each of the
    // four texts leaves one trace message, hence the 4 expected below.
    for (const char* text : {"edit", "EDIT", " Edit", ""})
        EXPECT_EQ(strToPermission(QString::fromLatin1(text)), Permission::None) << text;
    EXPECT_EQ(trace.count("strToPermission # unknown permission"), 4);
    EXPECT_EQ(permissionToStr(Permission::Nobody), QStringLiteral("Nobody"));
    // Out-of-range levels give a null string, not merely an empty one, while unknown actions
    // further down give a text that contains the number.
    EXPECT_TRUE(permissionToStr(Permission(5)).isNull());
    EXPECT_TRUE(permissionToStr(Permission(-1)).isNull());
    EXPECT_EQ(trace.count("permissionToStr # unknown permission"), 2);
    EXPECT_EQ(documentActionToStr(DocumentAction::EditSettings), QStringLiteral("edit settings"));
    EXPECT_EQ(documentActionToStr(DocumentAction(10)), QStringLiteral("<unknown document action 10>"));
    EXPECT_EQ(folderActionToStr(FolderAction::CreateSubfolder), QStringLiteral("create (sub)folder"));
    EXPECT_EQ(folderActionToStr(FolderAction(13)), QStringLiteral("<unknown folder action 13>"));
}

TEST(PermissionTexts, SetTextForm)
{
    ResourcePermissions set;
    set.userPermissions.insert(5, {Permission::Edit, 0});
    set.groupPermissions.insert(1, {Permission::View, -1});
    // Users come before groups, and the sharing flag ends the text. The flag was not set here, so
    // the phrase also shows that it starts as true.
    EXPECT_EQ(toString(set), QStringLiteral("user #5: Edit (depth: 0), group #1: View (depth: -1), editors can share"));
    ResourcePermissions empty;
    empty.editorsCanShare = false;
    EXPECT_EQ(toString(empty), QString());
}

TEST(AttributeResourcePermissions, BinaryFormInIdOrderWithoutDepths)
{
    AttributeResourcePermissions attribute(nullptr, "permission-overrides");
    // A fresh attribute is three words: sharing flag 1, no users, no groups.
    EXPECT_EQ(attribute.serializedValue(), words({1, 0, 0}));
    EXPECT_EQ(attribute.type(), QByteArray("permissions"));
    ResourcePermissions set;
    // The ids go in as 9, 5, 7 and must come out as 5, 7, 9. The depth of -2 has no place in the
    // bytes.
    set.userPermissions.insert(9, {Permission::View, -2});
    set.userPermissions.insert(5, Permission::Edit);
    set.userPermissions.insert(7, Permission::Owner);
    set.groupPermissions.insert(3, Permission::Nobody);
    set.groupPermissions.insert(1, Permission::None);
    attribute.setValue(set);
    const QByteArray bytes = attribute.serializedValue();
    EXPECT_EQ(bytes.size(), 52);
    // The layout is the flag, the user count, the group count, then pairs of id and level, users
    // first. That makes 3 + 2 * 5 = 13 words, or 52 bytes. The pairs show the level codes: None 0,
    // View 1, Edit 2, Owner 3, Nobody 4.
    EXPECT_EQ(bytes, words({1, 3, 2, 5, 2, 7, 3, 9, 1, 1, 0, 3, 4}));

    AttributeResourcePermissions copy(nullptr, "copy");
    Brisko::BundleCore bundle(bytes);
    Brisko::BundleReaderCore reader(bundle);
    copy.read(reader);
    // The depth was -2 before writing and is 0 after reading, because it is not part of the binary
    // form.
    EXPECT_EQ(copy.value().userPermissions.value(9), AccessControlList::PermissionWithDepth(Permission::View, 0));
    bool ok = false;
    EXPECT_EQ(copy.asString(&ok), toString(copy.value()));
    EXPECT_TRUE(ok);
    EXPECT_EQ(copy.asString(nullptr), toString(copy.value()));
}

TEST(AttributeResourcePermissions, BadFormsKeepTheValueAndNotifyNothing)
{
    AttributeResourcePermissions attribute(nullptr, "p");
    int changes = 0;
    attribute.addListener([&](Ostrel::Attribute*, int) { ++changes; }, Ostrel::Attribute::ROLE_CHANGE);
    // The exception from read() has to pass through this lambda, since the EXPECT_THROW lines
    // below wrap the call to it.
    const auto readBytes = [&](const QByteArray& bytes) {
        Brisko::BundleCore bundle(bytes);
        Brisko::BundleReaderCore reader(bundle);
        attribute.read(reader);
    };
    readBytes(words({1, 1, 0, 5, 2}));
    EXPECT_EQ(changes, 1);
    const ResourcePermissions held = attribute.value();
    struct Bad {
        const char* name;
        QByteArray bytes;
        bool outOfRange;
    };
    // Bad counts and missing words give out_of_range, bad levels give invalid_argument. In the
    // first case two groups are announced but a single pair follows.
    const Bad bad[] = {{"group count beyond the bytes", words({1, 0, 2, 3, 1}), true},
                       {"negative count", words({1, -1, 0, 3, 1}), true},
                       {"level 5", words({1, 1, 0, 3, 5}), false},
                       {"level -1", words({1, 1, 0, 3, -1}), false},
                       {"truncated header", words({1, 0}), true}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        if (b.outOfRange)
            EXPECT_THROW(readBytes(b.bytes), std::out_of_range);
        else
            EXPECT_THROW(readBytes(b.bytes), std::invalid_argument);
        // A read that throws part way must not leave a half-filled set behind.
        EXPECT_EQ(attribute.value(), held);
    }
    EXPECT_EQ(changes, 1);
    // The same bytes again are no change, so the counter stays at 1. The next read differs in the
    // sharing flag alone and does count.
    readBytes(words({1, 1, 0, 5, 2}));
    EXPECT_EQ(changes, 1);
    readBytes(words({0, 1, 0, 5, 2}));
    EXPECT_EQ(changes, 2);
    // The first entry of a repeated id wins.
    readBytes(words({0, 2, 0, 8, 1, 8, 2}));
    EXPECT_EQ(attribute.value().userPermissions.value(8).permission, Permission::View);
    // A depth alone is a change.
    ResourcePermissions deeper = attribute.value();
    deeper.userPermissions[8].depth = -1;
    attribute.setValue(deeper);
    // The four notices are the first read, the cleared flag, the repeated id 8 and the new depth.
    EXPECT_EQ(changes, 4);
}

TEST(AttributeResourcePermissions, TypeRegistryAndArchiveForm)
{
    Brisko::TypeRegistry registry;
    AttributeResourcePermissions::registerType(registry);
    AttributeResourcePermissions attribute(nullptr, "p");
    ResourcePermissions set;
    set.userPermissions.insert(5, Permission::Edit);
    attribute.setValue(set);
    const auto serializer = registry.createSerializer(&attribute);
    ASSERT_TRUE(serializer);
    // The serializer carries the type id under which createAttribute() and createDeserializer()
    // are asked below, so these values have to agree.
    EXPECT_EQ(serializer.typeId, 0xFFFFFFu);
    EXPECT_EQ(serializer.extra, 0u);
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    serializer.write(writer);
    EXPECT_EQ(bundle.bytes(), words({1, 1, 0, 5, 2}));

    auto created = registry.createAttribute(0xFFFFFF);
    ASSERT_NE(dynamic_cast<AttributeResourcePermissions*>(created.get()), nullptr);
    auto reader = registry.createDeserializer(0xFFFFFF, created.get());
    ASSERT_TRUE(reader);
    // Reads from the bundle the writer has just filled, which closes the round trip through the
    // registry.
    Brisko::BundleReaderCore in(bundle);
    reader(in);
    EXPECT_EQ(static_cast<AttributeResourcePermissions*>(created.get())->value(), set);

    Ostrel::Archive archive;
    // There is no archive form: writing yields a null element and reading reports false.
    EXPECT_TRUE(attribute.serialize(archive).isNull());
    EXPECT_FALSE(attribute.deserialize(Ostrel::ArchiveElement()));
}

} // namespace
