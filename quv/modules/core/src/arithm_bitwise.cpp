// Bitwise row kernels: rows of bytes, whatever the depth of the data.
#include "arithm_simd.hpp"
#include "quv/core/arithm_kernels.hpp"

namespace qor {

namespace {

// binary_op takes these kernels from tab[0] with elemSize as the unit, so 100 columns of
// three-channel 32F are a row of 1200 bytes.
struct And : RowOp<uchar> {
  static uchar scalar(uchar a, uchar b) { return uchar(a & b); }
  static uint8x16_t vec(uint8x16_t a, uint8x16_t b) { return vandq_u8(a, b); }
};

struct Or : RowOp<uchar> {
  static uchar scalar(uchar a, uchar b) { return uchar(a | b); }
  static uint8x16_t vec(uint8x16_t a, uint8x16_t b) { return vorrq_u8(a, b); }
};

struct Xor : RowOp<uchar> {
  static uchar scalar(uchar a, uchar b) { return uchar(a ^ b); }
  static uint8x16_t vec(uint8x16_t a, uint8x16_t b) { return veorq_u8(a, b); }
};

// Reads src1 only.
struct Not : RowOp<uchar> {
  static constexpr bool unary = true;
  // The operand is promoted to int before the inversion: ~0x0F is -16, and the cast keeps its low
  // byte, 0xF0.
  static uchar scalar(uchar a) { return uchar(~a); }
  static uint8x16_t vec(uint8x16_t a) { return vmvnq_u8(a); }
};

}  // namespace

QOR_ROW_KERNEL(and8u, And)
QOR_ROW_KERNEL(or8u, Or)
QOR_ROW_KERNEL(xor8u, Xor)
QOR_ROW_KERNEL(not8u, Not)

}  // namespace qor
