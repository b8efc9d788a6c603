// Add, subtract and absolute-difference row kernels of every depth.
//
// 8- and 16-bit results saturate, 32S wraps modulo 2^32, floats follow IEEE in their own precision.
// The absolute difference of 32S is the exact distance reduced modulo 2^32 (what VABD.S32 gives),
// so it reads as the true distance when taken as unsigned. 32F keeps subnormals at every position.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "arithm_simd.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/arithm_kernels.hpp"

namespace qor {

namespace {

// Lane-wise forms of the three rules, per value type.
template <typename T>
struct AddSubVec;

// The unsigned distance needs no saturation because it can't exceed the larger operand. For 150
// and 200 the three results are 255, 0 and 50.
template <>
struct AddSubVec<uchar> {
  static uint8x16_t add(uint8x16_t a, uint8x16_t b) { return vqaddq_u8(a, b); }
  static uint8x16_t sub(uint8x16_t a, uint8x16_t b) { return vqsubq_u8(a, b); }
  static uint8x16_t absdiff(uint8x16_t a, uint8x16_t b) { return vabdq_u8(a, b); }
};
// The outer saturating step matters too: -128 - 127 saturates to -128, which a plain abs would
// leave negative, while vqabsq_s8 gives 127, the same as the scalar rule's 255 clamped to 127.
template <>
struct AddSubVec<schar> {
  static int8x16_t add(int8x16_t a, int8x16_t b) { return vqaddq_s8(a, b); }
  static int8x16_t sub(int8x16_t a, int8x16_t b) { return vqsubq_s8(a, b); }
  // |clamp(a - b)| saturated: equals min(|a - b|, 127).
  static int8x16_t absdiff(int8x16_t a, int8x16_t b) { return vqabsq_s8(vqsubq_s8(a, b)); }
};
template <>
struct AddSubVec<ushort> {
  static uint16x8_t add(uint16x8_t a, uint16x8_t b) { return vqaddq_u16(a, b); }
  static uint16x8_t sub(uint16x8_t a, uint16x8_t b) { return vqsubq_u16(a, b); }
  static uint16x8_t absdiff(uint16x8_t a, uint16x8_t b) { return vabdq_u16(a, b); }
};
template <>
struct AddSubVec<short> {
  static int16x8_t add(int16x8_t a, int16x8_t b) { return vqaddq_s16(a, b); }
  static int16x8_t sub(int16x8_t a, int16x8_t b) { return vqsubq_s16(a, b); }
  static int16x8_t absdiff(int16x8_t a, int16x8_t b) { return vqabsq_s16(vqsubq_s16(a, b)); }
};
// Non-saturating instructions, so that the vector lanes wrap just as the uint32_t arithmetic in
// the scalar forms does.
template <>
struct AddSubVec<int> {
  static int32x4_t add(int32x4_t a, int32x4_t b) { return vaddq_s32(a, b); }
  static int32x4_t sub(int32x4_t a, int32x4_t b) { return vsubq_s32(a, b); }
  static int32x4_t absdiff(int32x4_t a, int32x4_t b) { return vabdq_s32(a, b); }
};
template <>
struct AddSubVec<float> {
  static float32x4_t add(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
  static float32x4_t sub(float32x4_t a, float32x4_t b) { return vsubq_f32(a, b); }
  static float32x4_t absdiff(float32x4_t a, float32x4_t b) { return vabdq_f32(a, b); }
};

// 32F lanes holding tiny values are done by the scalar rule so that nothing is flushed.
template <typename T>
struct AddSubOp : RowOp<T> {
  static constexpr bool guarded = std::is_same<T, float>::value;
  // Testing the operands for subnormals alone would not be enough: 1.5 * 2^-126 - 2^-126 has two
  // normal operands, yet its result 2^-127 is subnormal and ARMv7 NEON would turn it into 0.
  static bool vecExact(float32x4_t a0, float32x4_t b0, float32x4_t a1, float32x4_t b1) {
    return sumsAreFlushFree(a0, b0, a1, b1);
  }
};

template <typename T>
struct Add : AddSubOp<T> {
  // The floating test has to come first, since float is also 4 bytes wide. 32S goes through
  // uint32_t because signed overflow is undefined; INT_MAX + 1 becomes INT_MIN. Narrower types
  // can't overflow int: 65535 + 65535 = 131070, then clamped to 65535.
  static T scalar(T a, T b) {
    if constexpr (std::is_floating_point<T>::value)
      return a + b;
    else if constexpr (sizeof(T) == 4)
      return T(uint32_t(a) + uint32_t(b));
    else
      return clampToDepth<T>(int(a) + int(b));
  }
  // A member template, so its body is compiled only when called; Add<double> relies on this
  // because AddSubVec has no double form.
  template <class V>
  static V vec(V a, V b) {
    return AddSubVec<T>::add(a, b);
  }
};

template <typename T>
struct Sub : AddSubOp<T> {
  static T scalar(T a, T b) {
    if constexpr (std::is_floating_point<T>::value)
      return a - b;
    else if constexpr (sizeof(T) == 4)
      return T(uint32_t(a) - uint32_t(b));
    else
      return clampToDepth<T>(int(a) - int(b));
  }
  template <class V>
  static V vec(V a, V b) {
    return AddSubVec<T>::sub(a, b);
  }
};

template <typename T>
struct Absdiff : AddSubOp<T> {
  // For 32S the smaller value is taken from the larger in uint32_t, so INT_MAX against INT_MIN
  // gives 4294967295, stored as -1.
  static T scalar(T a, T b) {
    if constexpr (std::is_floating_point<T>::value)
      return std::fabs(a - b);
    else if constexpr (sizeof(T) == 4)
      return T(a >= b ? uint32_t(a) - uint32_t(b) : uint32_t(b) - uint32_t(a));
    else
      return clampToDepth<T>(std::abs(int(a) - int(b)));
  }
  template <class V>
  static V vec(V a, V b) {
    return AddSubVec<T>::absdiff(a, b);
  }
};

}  // namespace

// Widths count single values, not elements: the drivers multiply columns by channels, so these
// kernels need no channel count.
QOR_ROW_KERNEL(add8u, Add<uchar>)
QOR_ROW_KERNEL(add8s, Add<schar>)
QOR_ROW_KERNEL(add16u, Add<ushort>)
QOR_ROW_KERNEL(add16s, Add<short>)
QOR_ROW_KERNEL(add32s, Add<int>)
QOR_ROW_KERNEL(add32f, Add<float>)
QOR_ROW_KERNEL(add64f, Add<double>)

QOR_ROW_KERNEL(sub8u, Sub<uchar>)
QOR_ROW_KERNEL(sub8s, Sub<schar>)
QOR_ROW_KERNEL(sub16u, Sub<ushort>)
QOR_ROW_KERNEL(sub16s, Sub<short>)
QOR_ROW_KERNEL(sub32s, Sub<int>)
QOR_ROW_KERNEL(sub32f, Sub<float>)
QOR_ROW_KERNEL(sub64f, Sub<double>)

QOR_ROW_KERNEL(absdiff8u, Absdiff<uchar>)
QOR_ROW_KERNEL(absdiff8s, Absdiff<schar>)
QOR_ROW_KERNEL(absdiff16u, Absdiff<ushort>)
QOR_ROW_KERNEL(absdiff16s, Absdiff<short>)
QOR_ROW_KERNEL(absdiff32s, Absdiff<int>)
QOR_ROW_KERNEL(absdiff32f, Absdiff<float>)
QOR_ROW_KERNEL(absdiff64f, Absdiff<double>)

const BinaryFunc addTab[8] = {add8u, add8s, add16u, add16s, add32s, add32f, add64f, nullptr};
// Indexed by depth, so the entry order is fixed, and the null slot trips the drivers' assertion.
// Subtraction is not symmetric: it needs arithm_op, which swaps a leading scalar back before the
// kernel call, whereas binary_op would compute a - s for s - a.
const BinaryFunc subTab[8] = {sub8u, sub8s, sub16u, sub16s, sub32s, sub32f, sub64f, nullptr};
const BinaryFunc absdiffTab[8] = {absdiff8u,  absdiff8s,  absdiff16u, absdiff16s,
                                  absdiff32s, absdiff32f, absdiff64f, nullptr};

}  // namespace qor
