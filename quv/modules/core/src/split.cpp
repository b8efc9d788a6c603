// Channel split: the de-interleaving kernels and both entry points.
#include <algorithm>
#include <cstdint>

#include "quv/core/iterator.hpp"
#include "quv/core/matutil.hpp"

namespace qor {

namespace {

// Channels [c, c + N) of len elements, one pass over the source. T is an unsigned integer of the
// channel size, so every value moves as its bit pattern.
template <typename T, int N>
void splitGroup(const T* src, T** dst, int len, int cn, int c) {
  T* d[N];
  for (int k = 0; k < N; ++k) d[k] = dst[c + k];
  src += c;
  for (int i = 0; i < len; ++i, src += cn)
    for (int k = 0; k < N; ++k) d[k][i] = src[k];
}

// The first group holds cn mod 4 channels (4 when cn is a multiple of 4), every further one 4.
template <typename T>
void splitChannels(const uchar* src, uchar** dst, int len, int cn) {
  const T* s = reinterpret_cast<const T*>(src);
  T** d = reinterpret_cast<T**>(dst);
  int first = cn % 4 ? cn % 4 : 4;
  switch (first) {
    case 1: splitGroup<T, 1>(s, d, len, cn, 0); break;
    case 2: splitGroup<T, 2>(s, d, len, cn, 0); break;
    case 3: splitGroup<T, 3>(s, d, len, cn, 0); break;
    default: splitGroup<T, 4>(s, d, len, cn, 0); break;
  }
  for (int c = first; c < cn; c += 4) splitGroup<T, 4>(s, d, len, cn, c);
}

}  // namespace

void split8u(const uchar* src, uchar** dst, int len, int cn) { splitChannels<uint8_t>(src, dst, len, cn); }
void split16u(const uchar* src, uchar** dst, int len, int cn) { splitChannels<uint16_t>(src, dst, len, cn); }
void split32s(const uchar* src, uchar** dst, int len, int cn) { splitChannels<uint32_t>(src, dst, len, cn); }
void split64s(const uchar* src, uchar** dst, int len, int cn) { splitChannels<uint64_t>(src, dst, len, cn); }

const SplitFunc splitTab[8] = {split8u, split8u, split16u, split16u, split32s, split32s, split64s, 0};

void split(const Mat& _src, Mat* mv) {
  // Our own header: the source stays whole even when it is one of the outputs.
  Mat src(_src);
  int depth = src.depth(), cn = src.channels();
  if (cn == 1) {
    src.copyTo(mv[0]);
    return;
  }
  SplitFunc func = splitTab[depth];
  QOR_Assert(func != 0);

  for (int k = 0; k < cn; ++k) mv[k].create(src.rows, src.cols, depth);

  const Mat* arrays[CV_CN_MAX + 1];
  uchar* ptrs[CV_CN_MAX + 1];
  arrays[0] = &src;
  for (int k = 0; k < cn; ++k) arrays[k + 1] = &mv[k];
  NAryMatIterator it;
  it.init(arrays, nullptr, ptrs, cn + 1);

  size_t esz = src.elemSize(), esz1 = src.elemSize1();
  // More than four channels take several passes, so each pass reads about 1 KB still in cache.
  int blocksize0 = int((esz + 1023) / esz);
  int total = it.size;
  int blocksize = cn <= 4 ? total : std::min(total, blocksize0);

  for (int p = 0; p < it.nplanes; ++p, ++it) {
    for (int j = 0; j < total; j += blocksize) {
      int n = std::min(total - j, blocksize);
      func(ptrs[0], ptrs + 1, n, cn);
      if (j + blocksize < total) {
        ptrs[0] += size_t(n) * esz;
        for (int k = 1; k <= cn; ++k) ptrs[k] += size_t(n) * esz1;
      }
    }
  }
}

void split(InArr _m, OutArrOfArr _mv) {
  Mat m = _m.getMat();
  if (m.empty()) {
    _mv.release();
    return;
  }
  QOR_Assert(!_mv.fixedType() || CV_GET_DEPTH(_mv.flags) == m.depth());
  _mv.create(m.channels(), 1, m.depth());
  split(m, &_mv.getMatRef(0));
}

}  // namespace qor
