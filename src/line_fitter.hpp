// Moves each side of a quadrilateral onto the strongest straight edge near it: box-difference edge
// maps inside a window around the side, a Hough vote over +-15 degrees and a band of offsets, and a
// score from the grey and likelihood contrast across each candidate and the dark detail along it.
#pragma once

#include <utility>

#include "quad.hpp"
#include "quv/base/alloc.hpp"
#include "quv/core/core.hpp"

namespace kst {

struct LineCandidate {
  float a, b, c;
  // Distance of the side's two given end points from the line, summed, in pixels.
  float distance;
  int votes;
};

// What the fitter measured on the line it chose for one side; all zero for a side it left alone.
struct SideEvidence {
  int votes;
  int greyContrast;
  int likelihoodContrast;
  // Per cent of dark-detail pixels along the line.
  int coverage;
  bool valid;
  int score;
};

// Built once per use on the caller's stack; not shared between threads. The fields are the working
// state of the side being searched, open to the caller (movedSides_) and to the tests.
class QuadLineFitter {
 public:
  // a x + b y = c with (a, b) a unit normal.
  struct Line {
    float a, b, c;
  };

  QuadLineFitter();

  // image: CV_8UC1 of at most 8191 x 8191; likelihood: empty or CV_8UC1 of the image's size (other
  // inputs stop the process). range: 0 to 127 pixels, else ERR_OUT_OF_RANGE. Moves quad's sides onto
  // the lines found, counts them in movedSides_ and fills evidence[i] for side i.
  void fit(const qor::Mat& image, const qor::Mat& likelihood, qor::Quad& quad, int range,
           SideEvidence evidence[4]);

  // A zero image of image's size with the quadrilateral's closed outline drawn in 255, 2 x range
  // thick, corners rounded.
  static void drawMask(const qor::Mat& image, qor::OutArr band, const qor::Quad& quad, int range);
  // 255 where band is set, 3 or more pixels from the border, and the 7x7 sum S around the pixel p
  // gives S - 49 p >= 99; 0 elsewhere.
  static void darkDetailMap(const qor::Mat& image, const qor::Mat& band, qor::OutArr dst);
  // (rows + 1) x (cols + 1) CV_32SC1 sums of an 8-bit image along each row (alongX) or down each
  // column; the first row and column are 0.
  static void directionalIntegral(qor::Mat& dst, const qor::Mat& src, bool alongX);
  // 255 where the box difference of half width r in the integral's direction exceeds r x threshold
  // (|D| with polarity 0, polarity x D otherwise), kept only in runs of 3 or more pixels across that
  // direction. integral: a directional integral of an 8-bit image; r: 2 (the map's border is then
  // clear, which the run filter relies on) to 128.
  static void computeGradient(const qor::Mat& integral, qor::OutArr edges, bool alongX, int r, int threshold,
                              int polarity);
  // Candidates of the side p-q (window coordinates) from the non-zero pixels of edges: at most 24 vote
  // peaks over 61 angles around angleIndex and offsets rho0 - rhoRange .. rho0 + rhoRange, most votes
  // first, equal votes in the library sort's order.
  void voteLines(qor::Point2f p, qor::Point2f q, const qor::Mat& edges, int minVotes, int angleIndex, int rho0,
                 int rhoRange);
  // The vote's counts: acc (64 x (2 rhoRange + 2), CV_32SC1) at row k < 61, column b <= 2 rhoRange holds
  // the non-zero pixels of edges (at most 8191 x 8191) whose offset at table angle angleIndex - 30 + k
  // falls in bin b; the other cells are scratch. Runs of pixels are counted down the columns (vertical)
  // or along the rows, which changes only the speed. rhoRange: 0 to 1024.
  void accumulateVotes(const qor::Mat& edges, bool vertical, int angleIndex, int rho0, int rhoRange,
                       qor::Mat& acc) const;
  // Index of the best-scoring valid candidate for side, its record in best; -1 (best untouched) when
  // none is valid.
  int scoreEdge(const qor::Mat& dark, int side, bool alongX, bool before, SideEvidence& best);
  // Mean values of the width pixels (1 to 255; below 1 counts as 1) before and after the segment along
  // the integral's direction, on every point of its 4-connected walk or, sparse, every n / 280-th (1 to
  // 3); (0, 0) when less than 45 % of the segment lies inside.
  static std::pair<int, int> sampleLine(const qor::Mat& integral, int x0, int y0, int x1, int y1, int width,
                                        bool alongX, bool sparse);

  int movedSides_;
  qor::vector<LineCandidate> candidates_;
  Line lines_[4];
  qor::Quad corners_;
  int range_;
  qor::Mat greyIntegral_;
  qor::Mat likelihoodIntegral_;
  qor::Rect window_;
  // 360 (sin, cos) pairs of half-degree steps from 0, in 16.16 (one table for every fitter).
  const int* sinCos_;

  // The line through p and q, its normal turned to non-negative b (to non-negative c when b is 0).
  static Line sideLine(qor::Point2f p, qor::Point2f q);
  // The crossing of two lines; (0, 0) when they are (nearly) parallel.
  static qor::Point2f intersect(const Line& l1, const Line& l2);
};

}  // namespace kst
