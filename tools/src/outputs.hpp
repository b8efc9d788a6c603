// The files of a run: corners.csv (frame, result, the eight reported values, milliseconds) and the
// SVG plot of the corner error and the result per frame.
#pragma once

#include <string>
#include <vector>

#include "quv/test/scene_metrics.hpp"

namespace kstool {

std::string cornersCsvHeader();
std::string cornersCsvRow(int frame, const qortest::scene::Observation& o);
// Reads the rows of a corners.csv; false when a line is not one.
bool readCornersCsv(const std::string& path, std::vector<qortest::scene::Observation>& rows);

// Per frame, the mean corner error (a negative value: no truth or the target absent) and the
// result; the plot is self-contained SVG.
std::string svgPlot(const std::string& title, const std::vector<double>& error,
                    const std::vector<qortest::scene::Observation>& obs);

}  // namespace kstool
