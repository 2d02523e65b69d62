// Sample files for the file viewer's tests: PDFs of known pages, and clips made by GStreamer of
// known length and colour (a test fails loudly when gst-launch-1.0 cannot make one).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace file_samples {

// A PDF of |pages| empty pages with a correct cross-reference table.
inline std::string pdfOf(int pages) {
  std::vector<std::string> objects;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline bool run(const std::string& cmd) { return std::system(("timeout 120 " + cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A clip of |frames| pictures of the videotestsrc |pattern| at 25 a second, H.264 in |mux|.
inline std::filesystem::path clip(const std::filesystem::path& out, int frames, const std::string& pattern,
                                  const std::string& mux, int w = 160, int h = 120) {
  const bool ok = run("gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(frames) + " pattern=" + pattern +
                      " ! video/x-raw,width=" + std::to_string(w) + ",height=" + std::to_string(h) +
                      ",framerate=25/1 ! x264enc speed-preset=ultrafast ! h264parse ! " + mux +
                      " ! filesink location=" + out.string());
  if (!ok || !std::filesystem::exists(out)) ADD_FAILURE() << "GStreamer (gst-launch-1.0) could not make " << out;
  return out;
}

inline std::string bytesOf(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::filesystem::path write(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

}  // namespace file_samples
