// The weak reference that callbacks hold: it gives the object until the object clears it or goes.
#include "platform/weakself.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace mivo {
namespace {

struct Owner {
    // A callback made now, run later: it counts on this owner unless the owner is gone.
    std::function<void()> later()
    {
        return [weak = self_.ref()] { weak.with([](Owner& self) { ++self.runs; }); };
    }
    // As a destructor does first: from here on every callback finds the owner gone.
    void goAway() { self_.clear(); }

    int runs = 0;
    WeakSelf<Owner> self_{this};
};

TEST(WeakSelf, CallbacksRunOnlyWhileTheOwnerIsThere)
{
    WeakRef<Owner> none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), nullptr);

    auto owner = std::make_unique<Owner>();
    const WeakRef<Owner> ref = owner->self_.ref();
    const std::function<void()> callback = owner->later();
    EXPECT_EQ(ref.get(), owner.get());
    callback();
    callback();
    EXPECT_EQ(owner->runs, 2);

    // Cleared (the start of the owner's destructor): still allocated, but no callback reaches it.
    owner->goAway();
    EXPECT_FALSE(ref);
    callback();
    EXPECT_EQ(owner->runs, 2);

    // Gone altogether.
    auto other = std::make_unique<Owner>();
    const std::function<void()> orphan = other->later();
    const WeakRef<Owner> otherRef = other->self_.ref();
    other.reset();
    EXPECT_FALSE(otherRef);
    orphan(); // does nothing, and touches nothing freed
}

} // namespace
} // namespace mivo
