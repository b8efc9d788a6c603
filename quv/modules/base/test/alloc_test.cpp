/*
 * Checks the base allocator: alignment, the raw address kept below a block, refusal of foreign
 * pointers, failure codes and the counted installation of memory hooks. Tests install
 * CountingHooks, which count calls and pass them on to malloc and free; the fixture removes them
 * because an installation would otherwise last into the next test. Expected failures run through
 * failureCode, and the code left pending on the thread is then taken off, since a second recorded
 * code would abort the process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/test/log_capture.hpp"

namespace {

// The hooks are static and find their counters through user, so the counts go to the object that
// was installed with them.
struct CountingHooks {
  int allocs = 0;
  int frees = 0;
  size_t lastSize = 0;
  // Makes alloc return null, as if memory had run out, while still counting the call and noting
  // its size.
  bool refuse = false;
  static void* alloc(void* user, size_t n) {
    auto* h = static_cast<CountingHooks*>(user);
    ++h->allocs;
    h->lastSize = n;
    return h->refuse ? nullptr : std::malloc(n);
  }
  static void free(void* user, void* p) {
    ++static_cast<CountingHooks*>(user)->frees;
    std::free(p);
  }
  // Behaves like alloc but has another address, which is enough to make an installation count as a
  // different one.
  static void* alloc2(void* user, size_t n) { return alloc(user, n); }
};

// Leaves the system allocator in place whatever a test did.
struct AllocTest : testing::Test {
  void SetUp() override { qor::getAndResetErrorCode(); }
  void TearDown() override {
    // One reset undoes one installation. The tests nest at most two, and resets beyond that do
    // nothing.
    for (int i = 0; i < 8; ++i) qor::setMemoryManager(nullptr, nullptr, nullptr);
    qor::getAndResetErrorCode();
  }
};

// Takes a plain function pointer, so the lambdas passed in cannot capture and their inputs have to
// be static. Returns the code carried by the exception, or 0 if there was none, and leaves the
// thread's pending code for the test to clear.
int failureCode(void (*fn)()) {
  try {
    fn();
  } catch (const qor::Failure& f) {
    return f.code;
  }
  return 0;
}

}  // namespace

TEST_F(AllocTest, AlignmentAndRawAddressBelow) {
  for (size_t n = 0; n <= 64; ++n) {
    void* p = qor::fastMalloc(n);
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // The pointer-sized slot just below the block holds the address the underlying allocator
    // returned.
    uintptr_t raw = reinterpret_cast<uintptr_t>(static_cast<void**>(p)[-1]);
    EXPECT_EQ(a % 16, 0u) << n;
    // The gap is the slot plus 0 to 15 bytes of rounding, so 8 to 23 bytes with 8-byte pointers.
    EXPECT_GE(a - raw, sizeof(void*)) << n;
    EXPECT_LE(a - raw, sizeof(void*) + 15) << n;
    std::memset(p, 0xAB, n);
    qor::fastFree(p);
  }
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

TEST_F(AllocTest, HookReceivesRequestPlusOverhead) {
  CountingHooks h;
  qor::setMemoryManager(&CountingHooks::alloc, &CountingHooks::free, &h);
  void* p = qor::fastMalloc(100);
  EXPECT_EQ(h.lastSize, 100 + qor::kFastMallocOverhead);
  // With 4-byte pointers the overhead is 20 bytes: 4 for the slot and 16 for alignment.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(h.lastSize, 120u);
  }
  qor::fastFree(p);
  EXPECT_EQ(h.allocs, 1);
  EXPECT_EQ(h.frees, 1);
}

TEST_F(AllocTest, FreeOfNullDoesNothing) {
  qor::fastFree(nullptr);
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

TEST_F(AllocTest, ForeignPointerIsRefusedAndNotReleased) {
  CountingHooks h;
  qor::setMemoryManager(&CountingHooks::alloc, &CountingHooks::free, &h);
  alignas(16) unsigned char block[64] = {};
  struct Case {
    size_t pointer;  // offsets into block
    size_t raw;
  } cases[] = {
      {32, 0},   // 32 bytes below: out of range
      {32, 40},  // above the pointer
      {32, 32},  // the pointer itself
      {33, 0},   // an unaligned pointer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pointer << " " << c.raw);
    unsigned char* fake = block + c.pointer;
    const void* raw = block + c.raw;
    // Plants the raw address in the slot that fastFree reads. memcpy is needed because the slot
    // below offset 33 is not aligned for a pointer.
    std::memcpy(fake - sizeof(raw), &raw, sizeof(raw));
    qortest::LogCapture cap;
    qor::fastFree(fake);
    EXPECT_EQ(h.frees, 0);
    EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_BAD_DATA_POINTER);
    ASSERT_FALSE(cap.texts().empty());
    // rfind at position 0 compares the start only, leaving the rest of the message free to vary.
    EXPECT_EQ(cap.texts()[0].rfind("Error: Bad data pointer (Unaligned pointer (", 0), 0u);
  }
}

TEST_F(AllocTest, FailedAllocationReportsRequestedSize) {
  CountingHooks h;
  h.refuse = true;
  qor::setMemoryManager(&CountingHooks::alloc, &CountingHooks::free, &h);
  qortest::LogCapture cap;
  static size_t request;
  request = 2048;
  EXPECT_EQ(failureCode([] { qor::fastMalloc(request); }), qor::ERR_NO_MEMORY);
  EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_NO_MEMORY);
  // The message gives the caller's 2048 bytes, not the larger size that the hook was asked for.
  EXPECT_EQ(cap.texts().at(0), "Error: Insufficient memory (Failed to allocate 2048 bytes)");
}

TEST_F(AllocTest, HugeRequestsFail) {
  static size_t request;
  // Sizes whose total overflows, and on 64-bit one no allocator can serve.
  size_t sizes[] = {SIZE_MAX, SIZE_MAX - qor::kFastMallocOverhead + 1, sizeof(size_t) == 8 ? SIZE_MAX / 2 : SIZE_MAX};
  // The second size is the smallest whose total wraps: adding the overhead gives SIZE_MAX + 1,
  // which is 0.
  for (size_t n : sizes) {
    request = n;
    EXPECT_EQ(failureCode([] { qor::fastMalloc(request); }), qor::ERR_NO_MEMORY) << n;
    EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_NO_MEMORY);
  }
}

TEST_F(AllocTest, InstallationIsReferenceCounted) {
  CountingHooks h;
  qor::setMemoryManager(&CountingHooks::alloc, &CountingHooks::free, &h);
  // Installing the same functions and user again is accepted and raises the count to 2, so one
  // reset is not enough to remove them.
  qor::setMemoryManager(&CountingHooks::alloc, &CountingHooks::free, &h);
  qor::setMemoryManager(nullptr, nullptr, nullptr);
  qor::fastFree(qor::fastMalloc(8));
  EXPECT_EQ(h.allocs, 1);  // still installed
  qor::setMemoryManager(nullptr, nullptr, nullptr);
  qor::fastFree(qor::fastMalloc(8));
  EXPECT_EQ(h.allocs, 1);  // system allocator again
  qor::setMemoryManager(nullptr, nullptr, nullptr);  // nothing to remove
  qor::fastFree(qor::fastMalloc(8));
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

TEST_F(AllocTest, SwitchingWithoutResetFails) {
  static CountingHooks h, h2;
  // A static object keeps its counts if the test is repeated in one process, so they start afresh
  // here.
  h = CountingHooks();
  qor::setMemoryManager(&CountingHooks::alloc, &CountingHooks::free, &h);
  qortest::LogCapture cap;
  EXPECT_EQ(failureCode([] { qor::setMemoryManager(&CountingHooks::alloc2, &CountingHooks::free, &h); }),
            qor::ERR_BAD_INVOKE_LOGIC);
  // Must be cleared before the next expected failure, which would otherwise find a code pending
  // and abort.
  qor::getAndResetErrorCode();
  EXPECT_EQ(failureCode([] { qor::setMemoryManager(&CountingHooks::alloc, &CountingHooks::free, &h2); }),
            qor::ERR_BAD_INVOKE_LOGIC);
  EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_BAD_INVOKE_LOGIC);
  EXPECT_EQ(cap.texts().at(0),
            "Error: Bad invoke logic (Please reset to system memory manager before switching to new one)");
  qor::fastFree(qor::fastMalloc(8));
  EXPECT_EQ(h.allocs, 1);  // the first pair stayed installed
}

TEST_F(AllocTest, NullHooksWithUserCountAsInstalledButUseSystem) {
  int user = 0;
  // The non-null user alone occupies the installation, so switching to real hooks is refused
  // below.
  qor::setMemoryManager(nullptr, nullptr, &user);
  static CountingHooks h;
  EXPECT_EQ(failureCode([] { qor::setMemoryManager(&CountingHooks::alloc, &CountingHooks::free, &h); }),
            qor::ERR_BAD_INVOKE_LOGIC);
  qor::getAndResetErrorCode();
  qor::fastFree(qor::fastMalloc(8));
  EXPECT_EQ(h.allocs, 0);
}

TEST_F(AllocTest, ContainerAllocatorUsesHooks) {
  CountingHooks h;
  qor::setMemoryManager(&CountingHooks::alloc, &CountingHooks::free, &h);
  {
    // Lives in an inner scope so that its storage is released before allocations and frees are
    // compared.
    qor::vector<int> v(100, 7);
    v.push_back(1);
  }
  EXPECT_GE(h.allocs, 1);
  EXPECT_EQ(h.allocs, h.frees);
}

TEST(AllocDeathTest, OneNullHookStops) {
  // The call runs in the death test's child process, so this process keeps its allocator and needs
  // no fixture to restore it.
  EXPECT_DEATH(qor::setMemoryManager(&CountingHooks::alloc, nullptr, nullptr), "alloc_func == NULL");
}

TEST_F(AllocTest, ContainerAllocatorOverflowFailsWithNoMemory) {
  static qor::FastAllocator<double> a;
  // With 8-byte doubles this asks for about twice SIZE_MAX bytes, a count that size_t cannot hold.
  EXPECT_EQ(failureCode([] { a.allocate(SIZE_MAX / 4); }), qor::ERR_NO_MEMORY);
  EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_NO_MEMORY);
}
