// The edge snake: moves each side of a quadrilateral onto the image edge that bounds the target,
// with one edge model per side, and judges the sides by their scores.
#pragma once

#include "quad.hpp"
#include "quv/core/core.hpp"

namespace kst {

class QuadSnake {
 public:
  // The edge model of one side; d is the difference outside minus inside across the side.
  struct LineInfo {
    int useSign;     // 1: only steps of the model's polarity respond
    int contrast;    // |signedMean| when useSign, else absMean
    int spread;      // signedDev when useSign, else absDev
    int absMean;     // mean |d|
    int absDev;      // mean | |d| - absMean |
    int signedMean;  // mean d
    int signedDev;   // mean |d - m|, m the mean of the raw differences
    int polarity;    // +1 when signedMean >= 1, else -1
    int innerMean;
    int outerMean;
    int innerDev;
    int outerDev;
    int cap;          // responses are limited to cap * h
    int bestChannel;  // 0 grey, 1..3 the colour image's channels in order
  };

  struct BoundaryModel {
    LineInfo infos[4];
    // Some side's bestChannel is not 0: refining wants the colour image.
    bool needBGR;
  };

  struct SideJob {
    bool valid;
    // End points rounded and clipped to the image.
    int x0, y0, x1, y1;
    // |dx| < |dy| of the rounded end points before clipping.
    bool steep;
    // The side lies at larger coordinates than the centre (right of it when steep, else below).
    bool positiveSide;
    // Profile spacing along the side, 1 to 4.
    int step;
    LineInfo* info;
    // The side's channel image, during a refine only.
    qor::Mat image;
  };

  struct SideResult {
    bool found;
    // a, b, c of the moved side's line.
    float* line;
    double* score;
  };

  class SnakeInvoker {
   public:
    // refineLine of job i into result i for each side i of the range.
    virtual void operator()(const qor::Range& range) const;

    // Written by the side searches, which the data-parallel loop runs through a const body.
    mutable SideJob jobs[4];
    mutable SideResult results[4];
    int halfWidth;
    int range;
    // refine's last argument; nothing reads it.
    bool callerFlag;
    bool singlePass;
    double scores[4];
  };

  QuadSnake();
  // The side jobs point into this snake's own models: a copy would refine through the original's.
  QuadSnake(const QuadSnake&) = delete;
  QuadSnake& operator=(const QuadSnake&) = delete;

  // Refines quad in place on grey (8-bit, one channel) or on the planes of bgr (8-bit colour of
  // grey's size, or empty) by the sides' models: search range R, box half-width h, profile
  // spacing step (-1: length / 120, 1 to 4). scoresOut (or null) receives the four side scores:
  // 0 for a skipped side, -1 where no position qualified, else the best mean response.
  void refine(const qor::Mat& bgr, const qor::Mat& grey, qor::Quad& quad, int R, int h, int step, bool flag,
              double* scoresOut);
  // Learns the four models on grey around each side's search and refines once, spacing 1.
  void refineOnce(const qor::Mat& grey, qor::Quad& quad, int R, int h, double* scoresOut);
  // Learns each side's model on grey and on each channel of bgr, keeping the strongest edge
  // (grey with a bonus of 6); a side that cannot be sampled keeps its model.
  void chooseBestChannel(const qor::Mat& bgr, const qor::Mat& grey, const qor::Quad& quad, int h);

  bool isConsistent(const double* scores) const;
  bool isStrictlyConsistent(const double* scores) const;

  // Learns one side's model from bands of w pixels on each side of the segment; true when some
  // position was sampled (otherwise the model is unchanged).
  static bool sampleProfiles(LineInfo& info, const qor::Mat& img, int x0, int y0, int x1, int y1, int w, bool steep,
                             bool positiveSide);
  // useSign, contrast, spread and cap from the statistics of a model.
  static void chooseSearchRange(LineInfo& info);
  // The side search of one side.
  static void refineLine(const SnakeInvoker& invoker, SideJob& job, SideResult& result);
  // The least-squares line through the count points (x = m y + q when steep, else y = m x + q),
  // or through those whose indexes idx lists (CV_32S) when idx is not empty.
  static void fitLine(float line[3], const qor::Point* points, int count, bool steep, qor::InArr idx);

  BoundaryModel bmodel;

 private:
  SnakeInvoker invoker_;
};

}  // namespace kst
