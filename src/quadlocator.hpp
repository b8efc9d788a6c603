// Puts the target's four sides on real image edges: on the first frame of a target it checks that
// the region stands out from its surroundings by colour, searches each side's line near the given
// side and refines the sides with edge snakes, or refuses the region; on tracked frames it pulls the
// sides onto the edges again. Works on the caller's frame in frame coordinates.
#pragma once

#include "line_fitter.hpp"
#include "quad.hpp"
#include "quv/core/core.hpp"
#include "quv/fourcc/fourcc.hpp"
#include "snake.hpp"

namespace kst {

// A member of the engine, used on its thread only. The fields are open to the engine (the summary
// fields and the side checks) and to the tests.
class QuadLocator {
 public:
  // What the colour test makes of a region.
  enum class RegionChoice { Reject, Keep, Adjust };

  QuadLocator();

  // Every operation takes the frame with its plane 0 reduced to grey (CV_8UC1 at frame size).

  // Locates the target near quad (frame coordinates); on success quad holds the located corners.
  // A refusal records its code and message and gives false.
  bool find(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad);
  // Colour test of roiQuad_ and its adjustment by a likelihood map; false (recorded) refuses it.
  bool adjustInitialRegion();
  // Cuts the ROI around quad and fills roi_, scale_, workSize_, roiPlane_, roiColour_ (when
  // withColour) and roiQuad_; false, nothing changed, when the ROI is empty or the format has no
  // chroma alignment (recorded).
  bool prepareImages(const qor::FourccBuffer& frame, const qor::Mat& grey, const qor::Quad& quad, int workSide,
                     bool withColour, int margin720);
  // Snake B on a ROI of quad at level 3, 6 or 9 (its search range), or with its models learned
  // afresh; writes sideResults_. False leaves quad, sideResults_ and snake B as they were.
  bool refineSides(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad, int level, bool reinit);
  // Snake A on the full frame, skipped unless the last ROI was reduced below 0.95.
  void refineOnFrame(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad, bool reinit);

  bool sidesConsistent() const { return snakeB_.isConsistent(sideResults_); }
  bool sidesStrictlyConsistent() const { return snakeB_.isStrictlyConsistent(sideResults_); }
  // Some side result r with 0 < r < 8.
  bool anySideNear() const;
  // Some side result below 0.
  bool anySideLost() const;

  // greyMean_, greyDeviation_ and lowContrast_ from roiPlane_'s bytes inside quad (frame
  // coordinates, mapped into the last ROI).
  void measureGrey(const qor::Quad& quad);

  // The edge search range in frame pixels for a frame of width x height.
  static int searchRange(int width, int height);
  // Snake B's profile spacing at a refinement level: 1, 2, 3, or -1 (automatic) above 9.
  static int profileStep(int level);
  // Whether a side lies on a clear edge, from the fitter's record and snake B's model.
  static bool isClearSide(const SideEvidence& evidence, const QuadSnake::LineInfo& info);
  // Sides whose model contrast is below 30.
  static int weakSideCount(const QuadSnake::BoundaryModel& model);
  // The decision on a region from its flat share and its colour similarity; lowContrast is set
  // when the region is mostly flat and left alone otherwise.
  static RegionChoice chooseRegion(double flatShare, double similarity, bool& lowContrast);
  // Moves quad's corners by the change from rect to adjusted (centres, then extents); false,
  // quad unchanged, when rect has no width or height.
  static bool moveByRect(qor::Quad& quad, const qor::Rect& rect, const qor::Rect& adjusted);
  // The located quad after snake A, or (fellBack) the one before it when that is not a plausible
  // shape; false when neither is.
  static bool chooseLocated(qor::Quad& quad, const qor::Quad& beforeSnake, bool& fellBack);
  // Pixels under mask (CV_8UC1 of grey's size) that have a left and an upper neighbour, and those
  // of them that differ from both by at most 7.
  static void countFlat(const qor::Mat& grey, const qor::Mat& mask, int& inner, int& flat);
  // The 256-bin histogram of img's bytes (CV_8UC1) under the non-zero bytes of mask (of img's size).
  static void maskedHistogram(const qor::Mat& img, const qor::Mat& mask, int hist[256]);

  QuadSnake snakeA_;
  QuadSnake snakeB_;
  double sideResults_[4];
  int greyMean_;
  int greyDeviation_;
  bool lowContrast_;
  int weakSides_;
  qor::Rect roi_;
  float scale_;
  qor::Quad roiQuad_;
  qor::Size workSize_;
  double colourSimilarity_;
  qor::Mat roiPlane_;
  qor::Mat roiColour_;
  qor::Mat likelihood_;
};

}  // namespace kst
