/*
 * Checks how the gateway turns a request's JSON body and query string into one QVariantMap. The
 * two decoders are tested alone first: they fill a map passed in by the caller and report failure
 * by returning false. requestParameters joins both sources and throws a RestapiError instead,
 * which is checked by code and text. Most checks are tables of cases run in a loop, where
 * SCOPED_TRACE names the failing row.
 */
#include "Calloway/gateway/Calloway.h"
#include "Calloway/rest/RestapiError.h"

#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Calloway::Calloway;

TEST(CallowayDecoding, JsonBodyGivesItsObjectOrFalse)
{
    struct Case {
        const char* name;
        QString body;
        bool ok;
        const char* logged;
    };
    // An empty body counts as success. The logged size is that of the body, 5 for the truncated
    // text and 1 for the scalar. A bare scalar is reported as invalid JSON, while an array gets
    // the message about not being an object.
    const Case cases[] = {
        {"empty", QString(), true, nullptr},
        {"object", QStringLiteral(R"({"n":1.5,"s":"x","b":true,"a":[1],"o":{"k":null},"z":null})"), true, nullptr},
        {"array", QStringLiteral("[1,2]"), false, "jsonToVariantMap received JSON is not an object"},
        {"truncated", QStringLiteral(R"({"a":)"), false, "jsonToVariantMap received buffer (size of 5) with invalid JSON"},
        {"scalar", QStringLiteral("5"), false, "jsonToVariantMap received buffer (size of 1) with invalid JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TraceCapture log;
        // The entry put in beforehand shows whether the call touched the map: an empty or refused
        // body must leave it in place. After a parsed object its fate is not checked.
        QVariantMap map{{QStringLiteral("kept"), 1}};
        EXPECT_EQ(Calloway::jsonToVariantMap(c.body, map), c.ok);
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 1) << log.text().toStdString();
        }
        if (c.body.isEmpty() || !c.ok) {
            EXPECT_EQ(map.value(QStringLiteral("kept")), QVariant(1));
        }
    }
    QVariantMap map;
    ASSERT_TRUE(Calloway::jsonToVariantMap(QStringLiteral(R"({"n":1.5,"s":"x","b":true,"a":[1],"o":{"k":2},"z":null})"),
                                           map));
    EXPECT_EQ(map.value(QStringLiteral("n")).toDouble(), 1.5);
    EXPECT_EQ(map.value(QStringLiteral("s")).toString(), QStringLiteral("x"));
    EXPECT_EQ(map.value(QStringLiteral("b")).userType(), QMetaType::Bool);
    EXPECT_EQ(map.value(QStringLiteral("a")).toList().size(), 1);
    EXPECT_EQ(map.value(QStringLiteral("o")).toMap().value(QStringLiteral("k")).toInt(), 2);
    EXPECT_TRUE(map.contains(QStringLiteral("z")));
    // Passes when the value is invalid or null, so a JSON null may arrive in either form; the
    // contains() check above makes sure that its key is not dropped.
    EXPECT_FALSE(map.value(QStringLiteral("z")).isValid() && !map.value(QStringLiteral("z")).isNull());
}

TEST(CallowayDecoding, QueryPairsAsTextTheLastOccurrenceWinning)
{
    struct Case {
        const char* query;
        bool ok;
        QVariantMap expected;
    };
    const QString nullText;
    // Empty pieces around "=" do not count: "a==b" gives a the value b, and "=b" makes b a name
    // without a value. Three non-empty pieces, as in "a=b=c", are refused. Pairs before the
    // refused one stay in the map and later ones are not added, so "x=1&a=b=c&y=2" leaves x alone.
    const Case cases[] = {
        {"subscribe=true&annotations=1", true, {{"subscribe", "true"}, {"annotations", "1"}}},
        {"a=1&a=2", true, {{"a", "2"}}},
        {"a", true, {{"a", nullText}}},
        {"a=", true, {{"a", nullText}}},
        {"=b", true, {{"b", nullText}}},
        {"a==b", true, {{"a", "b"}}},
        {"&", true, {}},
        {"&&", true, {}},
        {"name=a%20b+c", true, {{"name", "a b c"}}},
        {"a=b=c", false, {}},
        {"x=1&a=b=c&y=2", false, {{"x", "1"}}},
        {"k=\xc3\xa4", true, {{"k", QString::fromUtf8("\xc3\xa4")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        QVariantMap map;
        EXPECT_EQ(Calloway::queryToVariantMap(QString::fromUtf8(c.query), map), c.ok);
        EXPECT_EQ(map, c.expected);
        // Query values stay text even when they look like numbers or booleans: annotations=1 gives
        // the string "1".
        for (const QVariant& value : map)
            EXPECT_EQ(value.userType(), QMetaType::QString);
    }
}

// Names and values are percent-decoded after the query is split, so that an encoded "&", "=" or "%"
// stays in its value; "+" is a blank; a malformed escape refuses the whole query.
TEST(CallowayDecoding, QueryNamesAndValuesArePercentDecoded)
{
    struct Case {
        const char* query;
        bool ok;
        QVariantMap expected;
    };
    // Decoding happens once, so %2525 becomes %25 and not a bare percent sign. The order matters
    // in "q=a%26b%3Dc&r=1": split first it has two pairs, but decoded first it would read
    // "q=a&b=c&r=1" and have three.
    const Case cases[] = {
        {"a=x+y", true, {{"a", "x y"}}},
        {"a=x%2By", true, {{"a", "x+y"}}},
        {"path=%2Fhome%2Fa", true, {{"path", "/home/a"}}},
        {"p=100%25", true, {{"p", "100%"}}},
        {"p=%2525", true, {{"p", "%25"}}},
        {"q=a%26b%3Dc&r=1", true, {{"q", "a&b=c"}, {"r", "1"}}},
        {"t=2026-01-01T00:00:00.000%2B01:00", true, {{"t", "2026-01-01T00:00:00.000+01:00"}}},
        {"k=%C3%A4%c3%a4", true, {{"k", QString::fromUtf8("\xc3\xa4\xc3\xa4")}}},
        {"na%6De=v", true, {{"name", "v"}}},
        {"line=a%0D%0Ab", true, {{"line", "a\r\nb"}}},
        {"bad=%", false, {}},
        {"bad=%2", false, {}},
        {"bad=%zz", false, {}},
        {"bad=100%", false, {}},
        {"%G1=v", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        QVariantMap map;
        EXPECT_EQ(Calloway::queryToVariantMap(QString::fromUtf8(c.query), map), c.ok);
        if (c.ok) {
            EXPECT_EQ(map, c.expected);
        }
    }
    // requestParameters turns the decoder's false into an exception. The leading :: in the handler
    // is needed because the using declaration makes plain Calloway the class, not the namespace.
    try {
        Calloway::requestParameters(QString(), QStringLiteral("a=%zz"));
        ADD_FAILURE() << "decoded";
    } catch (const ::Calloway::RestapiError& e) {
        EXPECT_EQ(e.code(), GCI_BAD_REQUEST);
        EXPECT_STREQ(e.what(), "Invalid query string");
    }
}

// Body first, the query after it: a query parameter replaces the body member of its name.
TEST(CallowayDecoding, RequestParametersJoinBodyAndQueryOrRefuseWithStatus4)
{
    struct Case {
        const char* name;
        QString body;
        QString query;
        std::optional<QVariantMap> expected;
        const char* refusal;
    };
    // Body values keep their JSON type while query values are text: in "both", a changes from the
    // number 1 to the string "x" and b stays the number 2. A repeated name keeps its last value in
    // either source. A bad body refuses the request even when the query is valid.
    const Case cases[] = {
        {"body", QStringLiteral(R"({"a":1})"), QString(), QVariantMap{{"a", 1}}, nullptr},
        {"query", QString(), QStringLiteral("a=1"), QVariantMap{{"a", "1"}}, nullptr},
        {"both", QStringLiteral(R"({"a":1,"b":2})"), QStringLiteral("a=x&c=y"), QVariantMap{{"a", "x"}, {"b", 2}, {"c", "y"}},
         nullptr},
        {"repeated keys", QStringLiteral(R"({"a":1,"a":2})"), QStringLiteral("b=1&b=2"), QVariantMap{{"a", 2}, {"b", "2"}},
         nullptr},
        {"bad JSON", QStringLiteral("{"), QStringLiteral("a=1"), std::nullopt, "Invalid JSON"},
        {"JSON array", QStringLiteral("[]"), QString(), std::nullopt, "Invalid JSON"},
        {"bad query", QStringLiteral(R"({"a":1})"), QStringLiteral("a=b=c"), std::nullopt, "Invalid query string"},
        // The front end's bytes are read as UTF-8: a byte that is not becomes the replacement character.
        {"non-UTF-8", QString::fromUtf8("{\"t\":\"\xff\"}"), QString(), QVariantMap{{"t", QString(QChar::ReplacementCharacter)}},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row without an expected map must throw; ADD_FAILURE is reached when it does not.
        if (c.expected) {
            EXPECT_EQ(Calloway::requestParameters(c.body, c.query), *c.expected);
            continue;
        }
        try {
            Calloway::requestParameters(c.body, c.query);
            ADD_FAILURE() << "decoded";
        } catch (const ::Calloway::RestapiError& e) {
            EXPECT_EQ(e.code(), GCI_BAD_REQUEST);
            EXPECT_STREQ(e.what(), c.refusal);
        }
    }
}

} // namespace
