// Minimum and maximum row kernels of every depth.
//
// Floats, 32F as 64F, take b when b >= a (max) or b <= a (min), otherwise a. So a NaN in either
// operand gives src1, and equal values (+0 and -0 included) give src2; the result is always one
// of the inputs, bit for bit. The 32F vector lanes compare order keys built from the bits rather
// than using VMAX/VMIN, which propagate NaN, order -0 below +0 and, on ARMv7, flush subnormals.
#include "arithm_simd.hpp"
#include "quv/core/arithm_kernels.hpp"

namespace qor {

namespace {

template <typename T>
struct MinMaxVec;

template <>
struct MinMaxVec<uchar> {
  static uint8x16_t max(uint8x16_t a, uint8x16_t b) { return vmaxq_u8(a, b); }
  static uint8x16_t min(uint8x16_t a, uint8x16_t b) { return vminq_u8(a, b); }
};
template <>
struct MinMaxVec<schar> {
  static int8x16_t max(int8x16_t a, int8x16_t b) { return vmaxq_s8(a, b); }
  static int8x16_t min(int8x16_t a, int8x16_t b) { return vminq_s8(a, b); }
};
template <>
struct MinMaxVec<ushort> {
  static uint16x8_t max(uint16x8_t a, uint16x8_t b) { return vmaxq_u16(a, b); }
  static uint16x8_t min(uint16x8_t a, uint16x8_t b) { return vminq_u16(a, b); }
};
template <>
struct MinMaxVec<short> {
  static int16x8_t max(int16x8_t a, int16x8_t b) { return vmaxq_s16(a, b); }
  static int16x8_t min(int16x8_t a, int16x8_t b) { return vminq_s16(a, b); }
};
template <>
struct MinMaxVec<int> {
  static int32x4_t max(int32x4_t a, int32x4_t b) { return vmaxq_s32(a, b); }
  static int32x4_t min(int32x4_t a, int32x4_t b) { return vminq_s32(a, b); }
};

template <>
struct MinMaxVec<float> {
  static float32x4_t max(float32x4_t a, float32x4_t b) {
    return vbslq_f32(vbicq_u32(vcgeq_s32(neon_exact::floatOrderKey(b), neon_exact::floatOrderKey(a)), neon_exact::eitherNaN(a, b)), b, a);
  }
  static float32x4_t min(float32x4_t a, float32x4_t b) {
    return vbslq_f32(vbicq_u32(vcleq_s32(neon_exact::floatOrderKey(b), neon_exact::floatOrderKey(a)), neon_exact::eitherNaN(a, b)), b, a);
  }
};

template <typename T>
struct Max : RowOp<T> {
  static T scalar(T a, T b) { return b >= a ? b : a; }
  template <class V>
  static V vec(V a, V b) {
    return MinMaxVec<T>::max(a, b);
  }
};

template <typename T>
struct Min : RowOp<T> {
  static T scalar(T a, T b) { return b <= a ? b : a; }
  template <class V>
  static V vec(V a, V b) {
    return MinMaxVec<T>::min(a, b);
  }
};

}  // namespace

QOR_ROW_KERNEL(max8u, Max<uchar>)
QOR_ROW_KERNEL(max8s, Max<schar>)
QOR_ROW_KERNEL(max16u, Max<ushort>)
QOR_ROW_KERNEL(max16s, Max<short>)
QOR_ROW_KERNEL(max32s, Max<int>)
QOR_ROW_KERNEL(max32f, Max<float>)
QOR_ROW_KERNEL(max64f, Max<double>)

QOR_ROW_KERNEL(min8u, Min<uchar>)
QOR_ROW_KERNEL(min8s, Min<schar>)
QOR_ROW_KERNEL(min16u, Min<ushort>)
QOR_ROW_KERNEL(min16s, Min<short>)
QOR_ROW_KERNEL(min32s, Min<int>)
QOR_ROW_KERNEL(min32f, Min<float>)
QOR_ROW_KERNEL(min64f, Min<double>)

const BinaryFunc maxTab[8] = {max8u, max8s, max16u, max16s, max32s, max32f, max64f, nullptr};
const BinaryFunc minTab[8] = {min8u, min8s, min16u, min16s, min32s, min32f, min64f, nullptr};

}  // namespace qor
