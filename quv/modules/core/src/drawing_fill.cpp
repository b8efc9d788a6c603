// Polygon fill by the even-odd rule: edge collection, edge sort and the active-edge scan.
#include <algorithm>
#include <climits>

#include "drawing_private.hpp"
#include "quv/core/qsort.hpp"

namespace qor {

namespace {

// Room for n records in all, refused (as an allocation would be) when no array could hold them.
void reserveEdges(qor::vector<PolygonEdge>& edges, int64_t n) {
  if (uint64_t(n) > edges.max_size())
    QOR_Error(ERR_NO_MEMORY, "Failed to allocate %lld polygon edges", (long long)n);
  edges.reserve(size_t(n));
}

}  // namespace

void sortEdges(PolygonEdge* edges, size_t count) {
  quickSort(edges, count, [](const PolygonEdge& a, const PolygonEdge& b) {
    if (a.y0 != b.y0) return a.y0 < b.y0;
    if (a.x != b.x) return a.x < b.x;
    return a.dx < b.dx;
  });
}

void collectPolyEdges(Mat& img, const Point* v, int npts, qor::vector<PolygonEdge>& edges, const void* color,
                      int lineType, int shift, Point offset) {
  if (!v || npts <= 0) return;
  reserveEdges(edges, int64_t(edges.size()) + npts);
  const int64_t d = int64_t(offset.y) + (shift ? int64_t(1) << (shift - 1) : 0);
  // X in 16.16, Y in whole rows; both exact in 64 bits.
  auto X = [&](const Point& p) { return (int64_t(p.x) + offset.x) * (int64_t(1) << (XY_SHIFT - shift)); };
  auto Y = [&](const Point& p) { return (int64_t(p.y) + d) >> shift; };
  int64_t x0 = X(v[npts - 1]), y0 = Y(v[npts - 1]);
  for (int i = 0; i < npts; ++i) {
    const int64_t x1 = X(v[i]), y1 = Y(v[i]);
    if (lineType < 16)
      lineByIterator(img, draw::saturatePoint(draw::fixedToPixel(x0), y0),
                     draw::saturatePoint(draw::fixedToPixel(x1), y1), color, lineType);
    else
      lineAA(img, draw::saturatePoint(x0, y0 * 65536), draw::saturatePoint(x1, y1 * 65536), color);
    if (y0 != y1) {
      const bool down = y0 < y1;
      edges.push_back(PolygonEdge{draw::saturateInt(down ? y0 : y1), draw::saturateInt(down ? y1 : y0),
                                  down ? x0 : x1, (x1 - x0) / (y1 - y0), nullptr});
    }
    x0 = x1;
    y0 = y1;
  }
}

void fillEdgeCollection(Mat& img, qor::vector<PolygonEdge>& edges, const void* color) {
  const size_t total = edges.size();
  if (total < 2) return;
  int64_t ymin = INT_MAX, ymax = INT_MIN, xmin = INT64_MAX, xmax = INT64_MIN;
  // The x range takes both ends of every edge: an edge may start beside the image and end inside.
  for (const PolygonEdge& e : edges) {
    const int64_t xEnd = e.x + e.dx * (int64_t(e.y1) - e.y0);
    ymin = std::min<int64_t>(ymin, e.y0);
    ymax = std::max<int64_t>(ymax, e.y1);
    xmin = std::min(xmin, std::min(e.x, xEnd));
    xmax = std::max(xmax, std::max(e.x, xEnd));
  }
  const int64_t cols = img.cols;
  if (ymax < 0 || ymin >= img.rows || xmax < 0 || xmin >= cols * 65536) return;
  sortEdges(edges.data(), total);
  // The sentinel goes in before any pointer into the array is taken.
  edges.push_back(PolygonEdge{INT_MAX, 0, 0, 0, nullptr});
  PolygonEdge head{0, 0, 0, 0, nullptr};
  size_t next = 0;
  int y = edges[0].y0;
  if (y < 0) {
    // Rows above the image draw nothing. Every row crosses an even number of edges, so each active
    // edge advances by dx in every row: start at row 0 with the edges crossing it, in order of x.
    size_t above = 0;
    while (edges[above].y0 < 0) ++above;
    for (size_t i = 0; i < above; ++i)
      if (edges[i].y1 > 0) edges[i].x += edges[i].dx * -int64_t(edges[i].y0);
    quickSort(edges.data(), above, [](const PolygonEdge& a, const PolygonEdge& b) { return a.x < b.x; });
    PolygonEdge* tail = &head;
    for (size_t i = 0; i < above; ++i)
      if (edges[i].y1 > 0) tail = tail->next = &edges[i];
    next = above;
    y = 0;
  }
  const int yend = int(std::min<int64_t>(ymax, img.rows));
  const uchar* c = static_cast<const uchar*>(color);
  const size_t esz = img.elemSize();
  PolygonEdge* e = &edges[next];
  for (; y < yend; ++y) {
    PolygonEdge* prelast = &head;
    PolygonEdge* last = head.next;
    bool paired = false;
    while (last || e->y0 == y) {
      if (last && last->y1 == y) {
        prelast->next = last->next;
        last = last->next;
        continue;
      }
      PolygonEdge* keep = prelast;
      if (last && (y < e->y0 || last->x < e->x)) {
        prelast = last;
        last = last->next;
      } else if (next < total) {
        prelast->next = e;
        e->next = last;
        prelast = e;
        e = &edges[++next];
      } else {
        break;
      }
      if (paired) {
        if (y >= 0) {
          int64_t xa = std::min(keep->x, prelast->x), xb = std::max(keep->x, prelast->x);
          xa = (xa + 65535) >> XY_SHIFT;
          xb >>= XY_SHIFT;
          if (xa < cols && xb >= 0)
            draw::fillSpan(img.ptr(int(y)), std::max<int64_t>(xa, 0), std::min(xb, cols - 1), c, esz);
        }
        keep->x += keep->dx;
        prelast->x += prelast->dx;
      }
      paired = !paired;
    }
    // Bubble passes keep the active list in increasing x once edges have crossed.
    PolygonEdge* end = nullptr;
    for (bool swapped = true; swapped && head.next != end && head.next->next != end;) {
      swapped = false;
      PolygonEdge* prev = &head;
      PolygonEdge* cur = head.next;
      while (cur->next != end) {
        PolygonEdge* after = cur->next;
        if (cur->x > after->x) {
          prev->next = after;
          cur->next = after->next;
          after->next = cur;
          prev = after;
          swapped = true;
        } else {
          prev = cur;
          cur = after;
        }
      }
      end = cur;
    }
  }
}

void fillPoly(Mat& img, const Point** pts, const int* npts, int ncontours, const Scalar& color, int lineType,
              int shift, Point offset) {
  if (lineType == 16 && img.depth() != CV_8U) lineType = 8;
  QOR_Assert(pts && npts && ncontours >= 0 && 0 <= shift && shift <= XY_SHIFT);
  const draw::RawColor raw(color, img.type());
  int64_t total = 0;
  for (int i = 0; i < ncontours; ++i) total += std::max(npts[i], 0);
  qor::vector<PolygonEdge> edges;
  reserveEdges(edges, total + 1);
  for (int i = 0; i < ncontours; ++i)
    collectPolyEdges(img, pts[i], npts[i], edges, raw, lineType, shift, offset);
  fillEdgeCollection(img, edges, raw);
}

}  // namespace qor
