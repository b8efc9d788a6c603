#include "quv/features2d/orb.hpp"

namespace qor {

ORB::ORB(int nfeatures_, float scaleFactor_, int nlevels_, int edgeThreshold_, int firstLevel_, int WTA_K_,
         int scoreType_, int patchSize_, int fastThreshold_)
    : nfeatures(nfeatures_),
      nlevels(nlevels_),
      edgeThreshold(edgeThreshold_),
      firstLevel(firstLevel_),
      WTA_K(WTA_K_),
      fastThreshold(fastThreshold_),
      scaleFactor(scaleFactor_),
      scoreType(scoreType_),
      patchSize(patchSize_) {}

}  // namespace qor
