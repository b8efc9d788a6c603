/*
 * Checks how a FourccBuffer is built from a TLVLOFFSCREEN record, narrowed to a view and wrapped
 * as a matrix header over plane 0. Frame supplies valid records; a test alters a copy of the
 * record, or the fields of the finished buffer, then compares pointers, steps and sizes instead of
 * converted pixels. Refusals run inside outcomeOf or failedCheck, which turn an error into values
 * to compare. The view tests share expectedOffsets for the plane arithmetic and reach code 0x701
 * through bufferAs, because the record constructor refuses that code.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "fourcc_frames.hpp"
#include "quv/fourcc/fourcc.hpp"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using fourcctest::Frame;
using qortest::failedCheck;
using qortest::outcomeOf;

namespace {

struct Fourcc : qortest::NoPendingError {};

// A buffer of any code (GRAY included) over a frame's planes.
FourccBuffer bufferAs(Frame& f, uint32_t fmt) {
  // The constructor sees the code 0x201 and the real one is written into fmt afterwards, which
  // bypasses its format check. The frame must therefore satisfy the 0x201 rules, with a pitch of
  // at least 3 bytes per pixel, and must outlive the buffer, which points into its planes.
  TLVLOFFSCREEN rec = f.record();
  rec.format = 0x201;
  FourccBuffer b(rec);
  b.fmt = FourccUtils::Format(fmt);
  return b;
}

TEST_F(Fourcc, ElementSizeOfEveryCode) {
  const struct {
    uint32_t fmt;
    size_t bytes;
  } cases[] = {{0x201, 3}, {0x204, 3}, {0x302, 4}, {0x304, 4}, {0x305, 4}, {0x501, 2}, {0x502, 2}, {0x503, 2},
               {0x504, 2}, {0x601, 1}, {0x603, 1}, {0x701, 1}, {0x801, 1}, {0x802, 1}, {0x803, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(FourccUtils::elemSize(FourccUtils::Format(c.fmt), 0), c.bytes) << c.fmt;
  EXPECT_EQ(FourccBuffer::RGB24_BGR, 0x201u);
  EXPECT_EQ(FourccBuffer::LPI422H, 0x803u);

  // The bad codes lie beside valid ones: 0x602 falls between 0x601 and 0x603, and 0x804 follows
  // 0x803. Accepting a whole family by its high byte would let them through.
  for (uint32_t bad : {0x0u, 0x200u, 0x602u, 0x700u, 0x804u}) {
    const qortest::Outcome o = outcomeOf([&] { FourccUtils::elemSize(FourccUtils::Format(bad), 0); });
    EXPECT_EQ(o.code, ERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(o.pending, ERR_UNSUPPORTED_FORMAT);
  }
  const qortest::Outcome o = outcomeOf([] { FourccUtils::elemSize(FourccUtils::Format(0x123), 0); });
  EXPECT_EQ(o.message, "Can not determine element size in plane #0 for format 0x123");
}

TEST_F(Fourcc, RecordIsCopied) {
  for (uint32_t fmt : fourcctest::kConvertible) {
    Frame f(fmt, 40, 24, 3);
    TLVLOFFSCREEN rec = f.record();
    // Planes the layout does not use keep what the record holds.
    static uchar spare;
    // No layout here has a fourth plane, so a stray pointer and a negative pitch in that slot must
    // be neither refused nor altered.
    rec.planes[3] = &spare;
    rec.pitches[3] = -77;
    const FourccBuffer b(rec);
    EXPECT_EQ(uint32_t(b.fmt), fmt);
    EXPECT_EQ(b.size(), Size(40, 24));
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(b.data[p], rec.planes[p]) << fmt << " plane " << p;
      EXPECT_EQ(b.step[p], rec.pitches[p]) << fmt << " plane " << p;
    }
  }
}

TEST_F(Fourcc, PitchZeroMeansPackedRows) {
  // Expected steps for a width of 40: 40 x 3 = 120 for 0x201, 40 / 2 = 20 for the separate chroma
  // planes of 0x601 and 0x603, and 40 for interleaved chroma, where 20 pairs take 2 bytes each.
  const struct {
    uint32_t fmt;
    int steps[3];
  } cases[] = {{0x201, {120}}, {0x304, {160}}, {0x503, {80}}, {0x601, {40, 20, 20}},
               {0x603, {40, 20, 20}}, {0x802, {40, 40}}, {0x803, {40, 40}}};
  for (const auto& c : cases) {
    Frame f(c.fmt, 40, 24);
    TLVLOFFSCREEN rec = f.record();
    for (int p = 0; p < fourcctest::planesOf(c.fmt); ++p) rec.pitches[p] = 0;
    const FourccBuffer b(rec);
    for (int p = 0; p < fourcctest::planesOf(c.fmt); ++p)
      EXPECT_EQ(b.step[p], c.steps[p]) << c.fmt << " " << p;
    const Mat m = b.plane0(Rect(0, 0, 40, 24));
    EXPECT_TRUE(m.isContinuous());
  }
}

TEST_F(Fourcc, UnconvertibleCodesAreRefused) {
  Frame f(0x201, 8, 4);
  // 0x701 has an element size, yet a record carrying it is refused. The rest of the record is
  // valid for 0x201, so the code alone causes the failure.
  for (uint32_t code : {0x701u, 0x0u, 0x200u, 0x202u, 0x301u, 0x505u, 0x602u, 0x800u, 0x804u, 0xFFFFFFFFu}) {
    TLVLOFFSCREEN rec = f.record();
    rec.format = code;
    const qortest::Outcome o = outcomeOf([&] { FourccBuffer b(rec); });
    EXPECT_EQ(o.code, ERR_UNSUPPORTED_FORMAT) << code;
    EXPECT_EQ(o.pending, ERR_UNSUPPORTED_FORMAT) << code;
    EXPECT_EQ(o.message, "") << code;
  }
}

// Each record has one fault; its planes are exactly the bytes a valid record of that shape claims
// (or a few bytes where that would be gigabytes), so a read of pixels shows under the sanitizer.
TEST_F(Fourcc, BadRecordsAreRefusedWithoutReadingPixels) {
  enum Field { WIDTH, HEIGHT, PLANE, PITCH };
  const struct Case {
    const char* what;
    uint32_t fmt;
    // Selects the one member to spoil. index is ignored for WIDTH and HEIGHT, and value is ignored
    // for PLANE, which sets the pointer to null.
    Field field;
    int index;  // plane for PLANE and PITCH
    int value;
    int code;
  } cases[] = {
      {"width 0", 0x802, WIDTH, 0, 0, ERR_BAD_SIZE},
      {"negative width", 0x201, WIDTH, 0, -4, ERR_BAD_SIZE},
      {"width above 32767", 0x201, WIDTH, 0, 32768, ERR_BAD_SIZE},
      {"height 0", 0x305, HEIGHT, 0, 0, ERR_BAD_SIZE},
      {"height above 32767", 0x601, HEIGHT, 0, 32768, ERR_BAD_SIZE},
      {"most negative height", 0x501, HEIGHT, 0, INT_MIN, ERR_BAD_SIZE},
      {"odd width, packed 4:2:2", 0x503, WIDTH, 0, 39, ERR_BAD_SIZE},
      {"odd width, planar 4:2:2", 0x603, WIDTH, 0, 39, ERR_BAD_SIZE},
      {"odd width, semi-planar 4:2:0", 0x801, WIDTH, 0, 39, ERR_BAD_SIZE},
      {"odd height, 4:2:0 planar", 0x601, HEIGHT, 0, 23, ERR_BAD_SIZE},
      {"odd height, 4:2:0 semi-planar", 0x802, HEIGHT, 0, 23, ERR_BAD_SIZE},
      {"no luma", 0x802, PLANE, 0, 0, ERR_NULL_POINTER},
      {"no chroma", 0x802, PLANE, 1, 0, ERR_NULL_POINTER},
      {"no V plane", 0x601, PLANE, 2, 0, ERR_NULL_POINTER},
      {"no pixels", 0x302, PLANE, 0, 0, ERR_NULL_POINTER},
      {"negative pitch", 0x201, PITCH, 0, -120, ERR_BAD_STEP},
      {"pitch below the row", 0x201, PITCH, 0, 119, ERR_BAD_STEP},
      {"pitch of one pixel", 0x304, PITCH, 0, 4, ERR_BAD_STEP},
      {"chroma pitch below the row", 0x802, PITCH, 1, 39, ERR_BAD_STEP},
      {"V pitch below half a row", 0x603, PITCH, 2, 19, ERR_BAD_STEP},
      {"pitch beyond a matrix", 0x201, PITCH, 0, INT_MAX, ERR_BAD_STEP},
      {"chroma pitch beyond a matrix", 0x801, PITCH, 1, INT_MAX / 4, ERR_BAD_STEP},
  };
  for (const Case& c : cases) {
    // The valid shape is 40x24 without padding, which puts the bad pitches one below the limit:
    // 119 against 120, 39 against 40, 19 against 20. A width of 32768 also outgrows the 120-byte
    // pitch, so expecting ERR_BAD_SIZE requires the size to be judged before the pitch.
    Frame f(c.fmt, 40, 24);
    TLVLOFFSCREEN rec = f.record();
    switch (c.field) {
      case WIDTH: rec.width = c.value; break;
      case HEIGHT: rec.height = c.value; break;
      case PLANE: rec.planes[c.index] = nullptr; break;
      case PITCH: rec.pitches[c.index] = c.value; break;
    }
    const qortest::Outcome o = outcomeOf([&] { FourccBuffer b(rec); });
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_EQ(o.pending, c.code) << c.what;
    EXPECT_FALSE(o.message.empty()) << c.what;
  }

  // Sides within 1..32767 whose packed plane spans more bytes than a matrix may.
  std::vector<uchar> few(64);
  // The pitches stay 0, so rows count as packed: 32767 x 4 = 131068 bytes each, about 4.29e9 in
  // total, which is beyond the range of a signed 32-bit int.
  TLVLOFFSCREEN huge{};
  huge.format = 0x302;
  huge.width = huge.height = 32767;
  huge.planes[0] = few.data();
  EXPECT_EQ(outcomeOf([&] { FourccBuffer b(huge); }).code, ERR_BAD_SIZE);
}

TEST_F(Fourcc, ExtremeValidRecordsAreAccepted) {
  // Odd sides are valid where chroma is not halved along them: both for RGB, the height for 4:2:2
  // (0x603 at 2x23). With 4:2:0 both must be even, so 32766 is the widest such frame.
  const struct {
    uint32_t fmt;
    int w, h;
  } cases[] = {{0x201, 1, 1}, {0x201, 32767, 1}, {0x305, 1, 32767}, {0x201, 39, 23},
               {0x603, 2, 23},  {0x803, 2, 1},     {0x801, 32766, 2}, {0x601, 2, 2}};
  for (const auto& c : cases) {
    Frame f(c.fmt, c.w, c.h);
    const qortest::Outcome o = outcomeOf([&] { FourccBuffer b(f.record()); });
    EXPECT_EQ(o.code, 0) << c.fmt << " " << c.w << "x" << c.h;
  }
}

// Plane offsets of a view at (x, y) of a frame with steps s0, s1, s2, by layout.
struct Offsets {
  ptrdiff_t p[3];
  // Tells an offset of 0 in a plane the layout has from a plane it lacks, whose pointer must be
  // null.
  bool used[3];
};

// For 4:2:0 codes y must already be even, because y * s is halved as a byte count: 6 * 25 / 2 = 75
// is the start of row 3, whereas 7 * 25 / 2 = 87 would land inside a row. YUV layouts likewise
// need an even x.
Offsets expectedOffsets(uint32_t fmt, int x, int y, const int* s) {
  const ptrdiff_t n = fourcctest::bytesPerPixel(fmt);
  Offsets o = {{ptrdiff_t(y) * s[0] + x * n, 0, 0}, {true, false, false}};
  switch (fmt) {
    case 0x601: o = {{o.p[0], (y * s[1]) / 2 + x / 2, (y * s[2]) / 2 + x / 2}, {true, true, true}}; break;
    case 0x603: o = {{o.p[0], y * s[1] + x / 2, y * s[2] + x / 2}, {true, true, true}}; break;
    case 0x801: case 0x802: o = {{o.p[0], (y * s[1]) / 2 + x, 0}, {true, true, false}}; break;
    case 0x803: o = {{o.p[0], y * s[1] + x, 0}, {true, true, false}}; break;
    default: break;
  }
  return o;
}

TEST_F(Fourcc, ViewsOfEveryCode) {
  static uchar spare[2];
  for (uint32_t fmt : fourcctest::kAllFormats) {
    Frame f(fmt == 0x701 ? 0x201 : fmt, 40, 24, 5);
    FourccBuffer m = fmt == 0x701 ? bufferAs(f, fmt) : f.buffer();
    // Planes a layout does not use come out null whatever the source holds.
    for (int p = fourcctest::planesOf(fmt); p < 4; ++p) m.data[p] = spare;
    // For 0x601 the steps are 45, 25 and 25, so this origin gives 6 * 45 + 10 = 280 in plane 0 and
    // 75 + 5 = 80 in both chroma planes.
    const FourccBuffer v(m, Rect(10, 6, 20, 12));
    EXPECT_EQ(v.fmt, m.fmt);
    EXPECT_EQ(v.size(), Size(20, 12));
    const Offsets o = expectedOffsets(fmt, 10, 6, m.step);
    for (int p = 0; p < 3; ++p) {
      // Steps are carried over even for planes whose pointer becomes null.
      EXPECT_EQ(v.step[p], m.step[p]);
      if (o.used[p])
        EXPECT_EQ(v.data[p] - m.data[p], o.p[p]) << std::hex << fmt << " plane " << p;
      else
        EXPECT_EQ(v.data[p], nullptr) << std::hex << fmt << " plane " << p;
    }
    EXPECT_EQ(v.data[3], nullptr);
    EXPECT_EQ(v.step[3], m.step[3]);
  }
}

TEST_F(Fourcc, OddOriginsStartOnTheirChromaSample) {
  for (uint32_t fmt : fourcctest::kAllFormats) {
    Frame f(fmt == 0x701 ? 0x201 : fmt, 40, 24, 5);
    const FourccBuffer m = fmt == 0x701 ? bufferAs(f, fmt) : f.buffer();
    // With 0x501 the step is 85, so plane 0 starts at 7 * 85 + 2 * 10 = 615: the row stays odd,
    // but the column drops to 10 so that the view begins on a whole Y0 U Y1 V group.
    const FourccBuffer v(m, Rect(11, 7, 20, 12));
    // YUV layouts move x to the pair's column, 4:2:0 ones y to the block's row as well.
    const int x = fourcctest::isYuv(fmt) ? 10 : 11, y = fourcctest::is420(fmt) ? 6 : 7;
    const Offsets o = expectedOffsets(fmt, x, y, m.step);
    for (int p = 0; p < 3; ++p) {
      if (o.used[p]) {
        EXPECT_EQ(v.data[p] - m.data[p], o.p[p]) << std::hex << fmt << " plane " << p;
      }
    }
  }
}

TEST_F(Fourcc, ViewRectangles) {
  Frame f(0x802, 40, 24);
  const FourccBuffer m = f.buffer();
  // Empty views are accepted, even with their origin on the far edge of the frame, but plane0
  // refuses an empty rectangle.
  for (Rect r : {Rect(40, 0, 0, 24), Rect(0, 24, 40, 0), Rect(3, 5, 0, 0)}) {
    const FourccBuffer v(m, r);
    EXPECT_EQ(v.size(), Size(r.width, r.height));
    EXPECT_EQ(failedCheck([&] { v.plane0(Rect(0, 0, 0, 0)); }), "roi.inSize(size()) && !roi.empty()");
  }
  for (Rect r :
       {Rect(-1, 0, 4, 4), Rect(0, -2, 4, 4), Rect(37, 0, 4, 4), Rect(0, 21, 4, 4), Rect(0, 0, 41, 24)})
    EXPECT_EQ(failedCheck([&] { FourccBuffer v(m, r); }), "roi.inSize(m.size())");
  // The first two rectangles leave the frame by one column or one row; the third fits and fails
  // only because it is empty.
  for (Rect r : {Rect(0, 0, 41, 1), Rect(39, 23, 1, 2), Rect(0, 0, 0, 3)})
    EXPECT_EQ(failedCheck([&] { m.plane0(r); }), "roi.inSize(size()) && !roi.empty()");
}

TEST_F(Fourcc, SetROIOfUnknownCodeChangesNothing) {
  Frame f(0x601, 40, 24);
  FourccBuffer b = f.buffer();
  // 0x600 shares its high byte with the planar codes but is not one of them, so setROI has to
  // reject it before storing anything.
  b.fmt = FourccUtils::Format(0x600);
  const FourccBuffer before = b;
  const int steps[4] = {1, 2, 3, 4};
  uchar* ptrs[4] = {nullptr, nullptr, nullptr, nullptr};
  const qortest::Outcome o = outcomeOf([&] { b.setROI(steps, ptrs, 2, 2); });
  EXPECT_EQ(o.code, ERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(o.pending, ERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(o.message, "");
  // Comparing raw bytes covers all fields at once. The steps passed in differ from those held, so
  // a partial update would show.
  EXPECT_EQ(std::memcmp(&b, &before, sizeof b), 0);
}

TEST_F(Fourcc, PlaneZeroHeaders) {
  for (uint32_t fmt : fourcctest::kAllFormats) {
    Frame f(fmt == 0x701 ? 0x201 : fmt, 40, 24, 7);
    const FourccBuffer b = fmt == 0x701 ? bufferAs(f, fmt) : f.buffer();
    const int n = fourcctest::bytesPerPixel(fmt);
    qortest::AllocSpy spy;
    {
      Mat m = b.plane0(Rect(3, 5, 17, 9));
      EXPECT_EQ(m.type(), CV_8UC(n));
      EXPECT_EQ(m.size(), Size(17, 9));
      EXPECT_EQ(m.step, size_t(b.step[0]));
      EXPECT_EQ(m.data, b.data[0] + 5 * b.step[0] + 3 * n);
      // A null refcount marks a header that does not own its pixels, so release() must leave the
      // frame's memory alone; the spy confirms that nothing was allocated or returned.
      EXPECT_EQ(m.refcount, nullptr);
      m.release();
    }
    EXPECT_EQ(spy.allocations(), 0);
    EXPECT_EQ(spy.releases(), 0);
  }
  // A step of 0 gives rows packed at the rectangle's width.
  Frame f(0x304, 40, 24);
  FourccBuffer b = f.buffer();
  // The row offset also uses this step, so y = 2 adds nothing and data moves by 4 * 4 = 16 bytes
  // only. The header's own step becomes 10 * 4 = 40.
  b.step[0] = 0;
  const Mat m = b.plane0(Rect(4, 2, 10, 3));
  EXPECT_TRUE(m.isContinuous());
  EXPECT_EQ(m.step, 40u);
  EXPECT_EQ(m.data, b.data[0] + 16);
}

}  // namespace
