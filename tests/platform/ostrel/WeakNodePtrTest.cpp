// Weak node pointers: the node while it lives, null afterwards, and never a node revived while another
// thread releases it.
#include "ostrel/Node.h"
#include "ostrel/WeakNodePtrT.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using Ostrel::Node;
using Ostrel::WeakNodePtrT;

class Folder : public Node
{
public:
    Folder() : Node(nullptr, "folder") {}
};

TEST(WeakNodePtr, GivesTheNodeWhileItLivesAndNullAfterwards)
{
    auto folder = std::make_unique<Folder>();
    WeakNodePtrT<Folder> weak(folder.get());
    EXPECT_EQ(*weak, folder.get());
    EXPECT_TRUE(weak);
    const WeakNodePtrT<Folder> copy = weak;
    folder.reset();
    EXPECT_EQ(*weak, nullptr);
    EXPECT_EQ(*copy, nullptr);
    EXPECT_FALSE(weak);
}

TEST(WeakNodePtr, EmptyAndResetPointersGiveNull)
{
    WeakNodePtrT<Folder> empty;
    EXPECT_EQ(*empty, nullptr);
    Folder first;
    Folder second;
    WeakNodePtrT<Folder> weak(&first);
    weak.reset(&second);
    EXPECT_EQ(*weak, &second);
    weak.reset();
    EXPECT_EQ(*weak, nullptr);
}

TEST(WeakNodePtr, DereferenceRacingTheDestructionSeesTheNodeOrNull)
{
    for (int round = 0; round < 200; ++round) {
        auto* folder = new Folder();
        const WeakNodePtrT<Folder> weak(folder);
        std::atomic<bool> start{false};
        std::atomic<int> seenAfterNull{0};
        std::thread reader([&] {
            while (!start.load())
                std::this_thread::yield();
            bool wasNull = false;
            for (int i = 0; i < 1000; ++i) {
                Folder* seen = *weak;
                if (!seen)
                    wasNull = true;
                else if (wasNull)
                    ++seenAfterNull; // once gone, a node never comes back
            }
        });
        start = true;
        delete folder;
        reader.join();
        EXPECT_EQ(seenAfterNull.load(), 0);
        EXPECT_EQ(*weak, nullptr);
    }
}

} // namespace
