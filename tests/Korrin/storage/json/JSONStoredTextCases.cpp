/*
 * Holds node file texts for tests of the store, each with the reader it is expected to go through.
 * The helpers make the parts that would be long or repeated: a minimal root, brackets nested to a
 * given depth and a document with many nodes. The list is built once, on the first call, and is
 * shared as a constant from then on. Texts for the one-pass reader come first and the others
 * follow after the blank line.
 */
#include "JSONStoredTextCases.h"

namespace JSONStoreTest {

namespace {

QByteArray manyNotes(int count)
{
    QByteArray text = R"({"nodes":[{"id":"r","name":"root","parentId":"","type":"root","attributes":[]})";
    for (int i = 0; i < count; ++i) {
        // Scatters the ids so that they do not arrive in order. 7919 is prime, so each number
        // below count comes up once unless count is a multiple of 7919. With 20000 the ids start
        // note-0, note-7919, note-15838, note-3757 (23757 - 20000). The product has to fit an int,
        // which holds up to a count of about 271000.
        const QByteArray id = "note-" + QByteArray::number(i * 7919 % count);
        // Each note brings its own leading comma, so the text stays well formed for a count of 0
        // too. The name equals the id, which keeps the names of these siblings distinct.
        text += R"(,{"attributes":[{"name":"text","value":"AAAABgBOAG8AdABl"}],"id":")" + id + R"(","name":")" + id +
                R"(","parentId":"r","type":"note"})";
    }
    return text + R"(],"rootNodeId":"r"})";
}

QByteArray nested(int depth)
{
    // nested(3) gives "[[[]]]"; a depth of 0 gives an empty text, which is no JSON value.
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Ends without a comma, so a case that adds a node writes the comma itself. It is built during
// static initialisation; storedTextCases() copies it into its texts and so must not be called from
// another file's static initialiser, where it may not be built yet.
const QByteArray kRoot = R"({"id":"r","name":"root","parentId":"","type":"root"})";

} // namespace

// A false onePass does not mean that the text is broken: a repeated key or 40 nested arrays are
// well-formed JSON, while "cut short" and "a trailing comma" are not. In "a key twice in a node"
// the ids are "a" and then "r" with the root id "r", so a reader that kept the first would find no
// root. Only "nodes twice" sets qtLosesMemory, because its repeated key holds an array; the other
// repeated keys hold text.
const QList<StoredTextCase>& storedTextCases()
{
    // Raw literals leave a zero escape as six characters for the JSON reader to decode; a real
    // zero byte would end the QByteArray made from the literal. Bytes such as EF BB BF need
    // ordinary literals, where hex escapes work. Two sizes sit at the 32-bit edge: 4294967296 cut
    // to 32 bits would be 0, and 4294967295 would be -1 as a signed int. The nested arrays stand
    // inside the top object, so 30 and 40 of them reach levels 31 and 41, on either side of the
    // one-pass reader's limit, and 1100 exceeds Qt's 1024.
    static const QList<StoredTextCase> cases{
        {"written form", R"({"nodes":[{"attributes":[{"name":"title","value":"AQID"}],"id":"r","name":"n","parentId":"",)"
                         R"("type":"root"},{"attributes":[{"name":"points","size":2,"values":"AAAAAAAAgD8="},)"
                         R"({"name":"image","value":"BAAAAGFiY2Q="}],"id":"a","name":"a","parentId":"r","type":"note"}],)"
                         R"("rootNodeId":"r"})",
         true},
        {"white space and key order", " \n\t{ \"rootNodeId\" : \"r\" ,\r\n \"nodes\" : [ " + kRoot + " ] } \n", true},
        {"escapes, raw UTF-8 and a surrogate pair",
         R"({"nodes":[)" + kRoot + R"(,{"id":"\u00e9\u4e2d\ud83d\ude00\"\\\/\b\f\n\r\t","name":"é中😀)"
             "\xef\xbf\xbf" R"(","parentId":"r","type":"note"}],"rootNodeId":"r"})",
         true},
        {"texts cut at a zero byte", R"({"nodes":[{"id":"r\u0000x","name":"a\u0000b","type":"root"},)"
                                     R"({"id":"c","parentId":"r\u0000y","type":"note","attributes":[)"
                                     R"({"name":"text\u0000z","value":"AQ=="}]}],"rootNodeId":"r\u0000q"})",
         true},
        {"keys the store does not read", R"({"v":{"a":[1,{"b":null}],"c":true},"nodes":[{"x":[[],{}],"id":"r",)"
                                         R"("type":"root","attributes":[{"name":"title","q":false,"value":"AQ==",)"
                                         R"("n":-5}]}],"rootNodeId":"r","w":"s"})",
         true},
        {"Base64 with other characters", R"({"nodes":[{"id":"r","type":"root","attributes":[{"name":"title",)"
                                         R"("value":"A Q\u00e9I=D\u0000=="}]},{"id":"a","parentId":"r","type":"note",)"
                                         R"("attributes":[{"name":"points","size":1,"values":"é!AAC A/w"}]}],"rootNodeId":"r"})",
         true},
        {"sizes out of range", R"({"nodes":[{"id":"r","type":"root"},{"id":"a","name":"a","parentId":"r","type":"note","attributes":[)"
                               R"({"name":"points","size":-1,"values":"AAAAAA=="},{"name":"gallery","size":4294967296,)"
                               R"("values":""}]},{"id":"b","name":"b","parentId":"r","type":"note","attributes":[{"name":"points",)"
                               R"("size":4294967295,"values":""},{"name":"gallery","values":""}]}],"rootNodeId":"r"})",
         true},
        {"attributes of the other kind and unknown", R"({"nodes":[{"id":"r","type":"root"},{"id":"a","parentId":"r",)"
                                                     R"("type":"note","attributes":[{"name":"points","value":"AQ=="},)"
                                                     R"({"name":"colour","value":"AA=="},{"name":"text","values":"AQ==",)"
                                                     R"("size":1},{"name":"text","value":"Ag=="}]}],"rootNodeId":"r"})",
         true},
        {"an id twice and an empty name", R"({"nodes":[{"id":"r","type":"root","name":"first"},{"id":"r","type":"root",)"
                                          R"("name":""}],"rootNodeId":"r"})",
         true},
        {"orphans and a parent below its child", R"({"nodes":[{"id":"r","type":"root"},{"id":"o","parentId":"gone",)"
                                                 R"("type":"group"},{"id":"o1","parentId":"o","type":"note"},{"id":"p",)"
                                                 R"("type":"note"},{"id":"c","parentId":"d","type":"note"},{"id":"d",)"
                                                 R"("parentId":"c","type":"note"}],"rootNodeId":"r"})",
         true},
        {"an unknown node type", R"({"nodes":[)" + kRoot + R"(,{"id":"x","parentId":"r","type":"alien"}],"rootNodeId":"r"})", true},
        {"a node without an id", R"({"nodes":[)" + kRoot + R"(,{"parentId":"r","type":"note"}],"rootNodeId":"r"})", true},
        {"no root id", R"({"nodes":[)" + kRoot + "]}", true},
        {"a missing root", R"({"nodes":[)" + kRoot + R"(],"rootNodeId":"s"})", true},
        {"no nodes", R"({"rootNodeId":"r"})", true},
        {"an empty object", "{}", true},
        {"deep skipped value", R"({"x":)" + nested(30) + R"(,"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", true},
        {"many notes", manyNotes(20000), true},

        {"a key twice in a node", R"({"nodes":[{"id":"a","id":"r","type":"root"}],"rootNodeId":"r"})", false},
        {"nodes twice", R"({"nodes":[{"id":"a","type":"root"}],"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", false, true},
        {"a value twice", R"({"nodes":[{"id":"r","type":"root","attributes":[{"name":"title","value":"AQ==","value":"Ag=="}]}],)"
                          R"("rootNodeId":"r"})",
         false},
        {"the root id twice", R"({"nodes":[)" + kRoot + R"(],"rootNodeId":"s","rootNodeId":"r"})", false},
        {"a lone leading surrogate", R"({"nodes":[{"id":"r","name":"a\ud800b","type":"root"}],"rootNodeId":"r"})", false},
        {"a lone trailing surrogate", R"({"nodes":[{"id":"r\udc00","type":"root"}],"rootNodeId":"r\udc00"})", false},
        {"an escape JSON lacks", R"({"nodes":[{"id":"r","name":"\a\q","type":"root"}],"rootNodeId":"r"})", false},
        {"a raw control character", "{\"nodes\":[{\"id\":\"r\",\"name\":\"a\x01\",\"type\":\"root\"}],\"rootNodeId\":\"r\"}", false},
        {"a byte order mark", "\xef\xbb\xbf{\"nodes\":[" + kRoot + "],\"rootNodeId\":\"r\"}", false},
        {"a size with a fraction", R"({"nodes":[)" + kRoot + R"(,{"id":"a","parentId":"r","type":"note","attributes":[)"
                                   R"({"name":"points","size":2.9,"values":""}]}],"rootNodeId":"r"})",
         false},
        {"a number beyond a double", R"({"x":1e400,"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", false},
        {"a number beyond 64 bits", R"({"x":18446744073709551615,"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", false},
        {"a size that is text", R"({"nodes":[)" + kRoot + R"(,{"id":"a","parentId":"r","type":"note","attributes":[)"
                                R"({"name":"points","size":"2","values":""}]}],"rootNodeId":"r"})",
         false},
        {"an id that is a number", R"({"nodes":[{"id":5,"type":"root"}],"rootNodeId":"r"})", false},
        {"nodes that are an object", R"({"nodes":{"a":1},"rootNodeId":"r"})", false},
        {"a node that is a number", R"({"nodes":[1,)" + kRoot + R"(],"rootNodeId":"r"})", false},
        {"attributes that are text", R"({"nodes":[{"id":"r","type":"root","attributes":"x"}],"rootNodeId":"r"})", false},
        {"an array at the top", "[" + kRoot + "]", false},
        {"deeper than the one-pass reader goes", R"({"x":)" + nested(40) + R"(,"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", false},
        {"too deep for Qt", R"({"x":)" + nested(1100) + R"(,"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", false},
        {"empty", "", false},
        {"a number at the top", "1", false},
        {"cut short", R"({"nodes":[{"id":"r","type":"ro)", false},
        {"garbage at the end", "{}x", false},
        {"a trailing comma", R"({"nodes":[)" + kRoot + R"(,],"rootNodeId":"r"})", false},
        {"a missing colon", R"({"nodes" [],"rootNodeId":"r"})", false},
        {"an overlong UTF-8 sequence", "{\"nodes\":[{\"id\":\"r\xc0\x80\",\"type\":\"root\"}],\"rootNodeId\":\"r\"}", false},
        {"a comment", R"({/* c */"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", false},
    };
    return cases;
}

} // namespace JSONStoreTest
