// The tracker's tuning values: one global record with built-in defaults. No file is ever read.
#pragma once

#include <cstdint>

namespace kst {

struct Parameters {
  struct Locator {
    int32_t work_side;     // the locator's region image is shrunk to a mean side of at most this
    double search_ratio;   // edge search range as a share of the frame's short side
    int32_t search_min;    // lower bound of the range, with short side / 30
    int32_t search_max;    // upper bound of the range, with short side / 10
  } locator;
  struct Track {
    int32_t work_side;     // short side of the work images
    float min_visible;     // least visible share of the region's bounding box
    float min_size;        // least mean side, as a share of the frame's short side
    float max_size;        // largest mean side, as a share of the frame's short side
    float size_margin;     // widening of both size limits after a tracked frame
  } track;
  struct Map {
    double score_min;      // clamps of the reference patch scores
    double score_max;
    double score_threshold;  // base of the map's feature weight
    int32_t max_kf;        // keyframe capacity
    int32_t fixed_kf;      // keyframes never evicted
  } map;
  struct Klt {
    int32_t work_side;     // crop around the region shrunk to a mean side of at most this
    int32_t max_level;
    int32_t win_width;
    int32_t win_height;
    int32_t min_points;    // least points that must survive the point filter
    int32_t max_points;    // keyframe features handed to the flow
    int32_t min_list_points;  // least features taken from either keyframe feature list
  } klt;
  struct Orb {
    int32_t work_side;     // the relocaliser's search region is shrunk to a mean side of at most this
    int32_t lost_interval; // lost frames searched: those whose lost count is even
    int32_t max_features;
    int32_t max_matches;
  } orb;
  struct KeyFrame {
    int32_t min_features;  // least ORB features of a keyframe
  } kf;
};

extern Parameters opt;

// Fills opt with the built-in defaults; name is not used and no file is opened.
void loadParameters(const char* name);

}  // namespace kst
