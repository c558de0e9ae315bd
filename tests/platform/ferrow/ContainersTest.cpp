#include "ferrow/ArrayMap.h"
#include "ferrow/ReentrantVector.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Ferrow;

namespace {

TEST(ArrayMapTest, KeepsInsertionOrderAndAppendsOnMiss)
{
    ArrayMap<QByteArray, std::shared_ptr<int>> map;
    map["b"] = std::make_shared<int>(2);
    map["a"] = std::make_shared<int>(1);
    // A miss appends (key, null) at the end and returns that value.
    EXPECT_EQ(map["c"], nullptr);
    ASSERT_EQ(map.size(), 3u);
    std::string order;
    for (const auto& [key, value] : map)
        order += key.toStdString();
    EXPECT_EQ(order, "bac");
    EXPECT_EQ(*map["a"], 1);
    EXPECT_EQ(map.size(), 3u);
    // Keys compare by length and bytes: a prefix is a different key.
    EXPECT_FALSE(map.contains("ab"));
    EXPECT_FALSE(map.contains(QByteArray("a\0", 2)));
    EXPECT_TRUE(map.remove("b"));
    EXPECT_EQ(map.begin()->first, QByteArray("a"));
    EXPECT_EQ(map.value("zz"), nullptr);
    EXPECT_EQ(map.size(), 2u);
}

using Vector = ReentrantVector<std::string>;

void fill(Vector& v, const char* items)
{
    for (const char* c = items; *c; ++c)
        v.push_back(std::string(1, *c));
}

std::string contents(Vector& v)
{
    std::string s;
    for (const auto& e : v)
        s += e;
    return s;
}

TEST(ReentrantVectorTest, EraseAdjustsRegisteredIterators)
{
    Vector v;
    fill(v, "abcde");
    Vector::ConstIterator before(v, 1), on(v, 2), after(v, 4);
    v.erase(2);
    EXPECT_EQ(contents(v), "abde");
    EXPECT_EQ(before.index(), 1u);
    EXPECT_FALSE(before.removed());
    EXPECT_EQ(on.index(), 2u); // now on the element that moved down
    EXPECT_TRUE(on.removed());
    EXPECT_EQ(after.index(), 3u);
    // Stepping a removed iterator only clears the flag, so the moved-down element is not skipped.
    on.step();
    EXPECT_EQ(on.index(), 2u);
    EXPECT_FALSE(on.removed());
    on.step();
    EXPECT_EQ(on.index(), 3u);
}

TEST(ReentrantVectorTest, InsertAdvancesIteratorsAtOrPastTheIndex)
{
    Vector v;
    fill(v, "abc");
    Vector::ConstIterator walk(v, 1), end(v, 3);
    v.insert(1, "x");
    EXPECT_EQ(contents(v), "axbc");
    EXPECT_EQ(walk.index(), 2u); // still on "b"
    v.push_back("z");
    EXPECT_EQ(end.index(), 5u); // an append during a walk is visited by it
}

TEST(ReentrantVectorTest, WalkSurvivesChangesMadeByTheVisitor)
{
    // A walk from 0 to a registered end while the visits erase the current element, append, and
    // erase an element already passed: every element is visited exactly once.
    Vector v;
    fill(v, "abcdef");
    std::string visited;
    Vector::ConstIterator walk(v, 0), end(v, v.size());
    while (walk.index() != end.index()) {
        const std::string e = v[walk.index()];
        visited += e;
        if (e == "b")
            v.erase(walk.index());
        else if (e == "c")
            v.push_back("g");
        else if (e == "e")
            v.erase(0);
        walk.step();
    }
    EXPECT_EQ(visited, "abcdefg");
    EXPECT_EQ(contents(v), "cdefg");
}

TEST(ReentrantVectorTest, DestructionDetachesIterators)
{
    auto v = std::make_unique<Vector>();
    fill(*v, "ab");
    Vector::ConstIterator it(*v, 0);
    EXPECT_EQ(it.vector(), v.get());
    v.reset();
    EXPECT_EQ(it.vector(), nullptr); // and its destructor does not touch the dead vector
    Vector w;
    fill(w, "a");
    Vector::ConstIterator removed(w, 0);
    w.removeIterator(&removed);
    w.erase(0);
    EXPECT_FALSE(removed.removed()); // unregistered: no longer adjusted
}

} // namespace
