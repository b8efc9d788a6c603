/*
 * Writes per-frame tracking results as CSV, reads them back, and draws the corner error over time
 * as an SVG picture. The CSV header, row format and reader must change together, since the reader
 * demands the exact header and all eleven fields. The plot pairs errors and results by index, and
 * a result of 0 means tracked throughout.
 */
#include "outputs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace kstool {

std::string cornersCsvHeader() { return "frame,result,x0,y0,x1,y1,x2,y2,x3,y3,ms"; }

std::string cornersCsvRow(int frame, const qortest::scene::Observation& o) {
  char b[256];
  int v[8];
  // The cast drops the fraction toward zero, 12.9 to 12, so a row read back holds whole pixels
  // only.
  for (int i = 0; i < 4; ++i) v[2 * i] = int(o.reported[size_t(i)].x), v[2 * i + 1] = int(o.reported[size_t(i)].y);
  std::snprintf(b, sizeof b, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%.3f", frame, o.result, v[0], v[1], v[2], v[3], v[4], v[5],
                v[6], v[7], o.ms);
  return b;
}

// Rows are appended to what the vector already holds, and those read before a bad line stay there
// when the result is false.
bool readCornersCsv(const std::string& path, std::vector<qortest::scene::Observation>& rows) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  if (line != cornersCsvHeader()) return false;
  while (std::getline(in, line)) {
    qortest::scene::Observation o;
    int frame, v[8];
    // The frame number is parsed only to validate the line; an observation is known by its
    // position in rows.
    if (std::sscanf(line.c_str(), "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%lf", &frame, &o.result, &v[0], &v[1], &v[2], &v[3],
                    &v[4], &v[5], &v[6], &v[7], &o.ms) != 11)
      return false;
    for (int i = 0; i < 4; ++i) o.reported[size_t(i)] = {double(v[2 * i]), double(v[2 * i + 1])};
    rows.push_back(o);
  }
  return true;
}

std::string svgPlot(const std::string& title, const std::vector<double>& error,
                    const std::vector<qortest::scene::Observation>& obs) {
  const int n = int(obs.size());
  const double left = 50, top = 30, width = 900, height = 260, strip = 18;
  // The axis covers at least 10 px and at most 50, so one wild error can't flatten the rest of the
  // curve. In between, the worst error is rounded up to a multiple of 5: 23.4 gives 25.
  double top_error = 10;
  for (double e : error)
    if (e >= 0 && std::isfinite(e)) top_error = std::max(top_error, std::min(e, 50.0));
  top_error = std::ceil(top_error / 5) * 5;
  // The max avoids a division by zero when there are no observations.
  auto X = [&](double t) { return left + width * t / std::max(1, n); };
  // SVG y grows downward, so zero error lies at the bottom. With a top of 25, an error of 10 lands
  // at 30 + 260 * 0.6 = 186; larger errors are clamped to the upper edge.
  auto Y = [&](double e) { return top + height * (1 - std::min(e, top_error) / top_error); };
  std::string s;
  char b[256];
  std::snprintf(b, sizeof b,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" font-family=\"sans-serif\" "
                "font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                left + width + 20, top + height + strip + 50);
  s += b;
  s += "<text x=\"" + std::to_string(int(left)) + "\" y=\"18\">" + title + "</text>\n";
  for (int k = 0; k <= 5; ++k) {
    const double e = top_error * k / 5;
    std::snprintf(b, sizeof b,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/><text x=\"%.1f\" y=\"%.1f\" "
                  "text-anchor=\"end\">%g</text>\n",
                  left, Y(e), left + width, Y(e), left - 6, Y(e) + 4, e);
    s += b;
  }
  std::snprintf(b, sizeof b, "<text x=\"12\" y=\"%.1f\" transform=\"rotate(-90 12 %.1f)\">corner error (px)</text>\n",
                top + height / 2, top + height / 2);
  s += b;
  // The error where the target was tracked and the truth is known.
  std::string path;
  for (int t = 0; t < n && t < int(error.size()); ++t) {
    // An unusable frame ends the current line, so a gap stays visible instead of being bridged.
    // Writing the test as !(e >= 0) rejects NaN together with negative values.
    if (obs[size_t(t)].result != 0 || !(error[size_t(t)] >= 0) || !std::isfinite(error[size_t(t)])) {
      if (!path.empty()) s += "<polyline fill=\"none\" stroke=\"#1f5fbf\" points=\"" + path + "\"/>\n";
      path.clear();
      continue;
    }
    // The half step centres the point over the frame's bar in the strip below.
    std::snprintf(b, sizeof b, "%.1f,%.1f ", X(t + 0.5), Y(error[size_t(t)]));
    path += b;
  }
  // A stretch that runs to the last frame has had nothing to end it, so it is written here.
  if (!path.empty()) s += "<polyline fill=\"none\" stroke=\"#1f5fbf\" points=\"" + path + "\"/>\n";
  // The result of every frame: green tracked, red not.
  const double sy = top + height + 8;
  for (int t = 0; t < n; ++t) {
    // Taking the width from the two edges makes neighbouring bars meet: 300 frames get 3 px each.
    std::snprintf(b, sizeof b, "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.0f\" fill=\"%s\"/>\n", X(t), sy,
                  X(t + 1) - X(t), strip, obs[size_t(t)].result == 0 ? "#2e9d40" : "#d0342c");
    s += b;
  }
  // The right-hand label is the number of frames, one more than the last index.
  std::snprintf(b, sizeof b,
                "<text x=\"%.1f\" y=\"%.1f\">frame 0</text><text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%d</text>\n"
                "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">result per frame: green tracked, red lost</text>\n",
                left, sy + strip + 16, left + width, sy + strip + 16, n, left + width / 2, sy + strip + 16);
  s += b;
  s += "</svg>\n";
  return s;
}

}  // namespace kstool
