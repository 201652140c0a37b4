// Value buffers: refused stores, change tracking.
#include <gtest/gtest.h>

#include <cmath>

#include "buffers.h"

namespace vxhost {
namespace {

// Gives the buffers of the various value kinds the same number of cells, so with sizes(4) the
// valid addresses are 0 to 3.
BufferSizes sizes(int n) {
    BufferSizes s;
    s.cells.fill(n);
    return s;
}

TEST(HostBuffers, StoresOutsideABufferAreRefusedCountedAndNotWritten) {
    ValueBuffers b(sizes(4));
    EXPECT_TRUE(b.storeWord(3, 7));
    EXPECT_FALSE(b.storeWord(4, 1));
    EXPECT_FALSE(b.storeWord(-1, 1));
    EXPECT_FALSE(b.storeDword(65535, 1));
    EXPECT_FALSE(b.storeFloat(4, 1.0));
    EXPECT_FALSE(b.storeString(4, "x"));
    EXPECT_FALSE(b.storeDouble(-7, 1.0));
    EXPECT_FALSE(b.storeInt64(100, 1));
    // One counter serves the different kinds: the seven refused calls above went to six buffers.
    EXPECT_EQ(b.refusedStores(), 7u);
    // Outside the buffer peek() has no value, whereas a cell in range that was not yet written
    // gives an empty one, as the String check further down shows.
    EXPECT_EQ(b.peek(ValueKind::Word, 4), std::nullopt);
    auto changes = b.takeChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].address, 3);
}

TEST(HostBuffers, ABufferOfSizeZeroTakesNothing) {
    BufferSizes s = sizes(8);
    s[ValueKind::Float] = 0;
    ValueBuffers b(s);
    EXPECT_FALSE(b.storeFloat(0, 1.0));
    EXPECT_TRUE(b.storeWord(0, 1));
    EXPECT_EQ(b.refusedStores(), 1u);
}

TEST(HostBuffers, ReportsFirstWritesAndRealChangesOnceWithTheLastValue) {
    ValueBuffers b(sizes(8));
    b.storeWord(0, 0);  // first write of a zero is a change
    b.storeWord(1, 5);
    b.storeWord(1, 6);
    b.storeDword(1, 5);
    auto c = b.takeChanges();
    // Four stores make three changes, as 5 and 6 went to the same word. Word 1 and Dword 1 are
    // separate cells.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].kind, ValueKind::Word);
    EXPECT_EQ(c[0].address, 0);
    EXPECT_EQ(c[1].value, Value {std::uint64_t {6}});
    EXPECT_EQ(c[2].kind, ValueKind::Dword);

    b.storeWord(1, 6);                        // unchanged
    b.storeFloat(2, std::nan(""));            // first write
    b.storeString(3, "abc");
    auto d = b.takeChanges();
    EXPECT_EQ(d.size(), 2u);
    // NaN compares unequal to itself, so a plain == on the values would report this store as a
    // change.
    b.storeFloat(2, std::nan(""));            // the same NaN is no change
    b.storeString(3, "abc");
    EXPECT_TRUE(b.takeChanges().empty());
    EXPECT_EQ(b.peek(ValueKind::Word, 1), Value {std::uint64_t {6}});
    EXPECT_EQ(b.peek(ValueKind::String, 4), Value {std::string {}});
}

TEST(HostBuffers, KeepsAtMost999CharactersOfAText) {
    ValueBuffers b(sizes(2));
    b.storeString(0, std::string(1500, 'x'));
    // The long text is cut to the limit and kept, not dropped.
    EXPECT_EQ(std::get<std::string>(*b.peek(ValueKind::String, 0)).size(), kMaxStringLength);
}

}  // namespace
}  // namespace vxhost
