// The HTML page of the sample document, opened in a headless browser: the
// screenshot must show something (text, the table, the greyed ghost text),
// not a blank page.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cli/tests/cli_support.h"

namespace pages::cli::testing {
namespace {

// Turns the sample document into HTML with the built program, has a headless browser draw the page
// to a PNG, and judges the picture by counting pixels. The PNG is decoded here with zlib alone
// into three bytes a pixel, top row first, and the test then counts distinct colours and the
// shades that text, placeholders and table cells should leave. Without a browser the test is
// skipped, and a run, decoding or size that fails ends in a message instead of a count.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
};

// Each byte passes through uint8_t because char may be signed and 0x89 would otherwise turn
// negative. The bytes 00 00 03 84 give 900. The caller must make sure that four bytes are there.
uint32_t Be32(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(s[at + 3])};
}

// Picks whichever of left, above and upper left is nearest to a + b - c, ties going in that order.
// For 10, 20 and 12 the estimate is 18, the distances are 8, 2 and 6, and the result is 20.
uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
            pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Decodes an 8-bit RGB or RGBA PNG, not interlaced (what the browser writes).
bool DecodePng(const std::string& png, Image* image, std::string* why) {
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
    return *why = "not a PNG", false;
  std::string idat;
  uint8_t depth = 0, colour = 0, interlace = 0;
  // A chunk is a length, a type, the data and a checksum, so it takes 12 bytes more than its data.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = Be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (at + 12 + length > png.size())
      return *why = "chunk past the end", false;
    if (type == "IHDR") {
      image->width = Be32(png, at + 8);
      image->height = Be32(png, at + 12);
      depth = static_cast<uint8_t>(png[at + 16]);
      colour = static_cast<uint8_t>(png[at + 17]);
      interlace = static_cast<uint8_t>(png[at + 20]);
    } else if (type == "IDAT") {
      // The image data may be split over several chunks; only joined do they form one zlib stream.
      idat.append(png, at + 8, length);
    }
    at += 12 + length;
  }
  // Colour type 2 is RGB and 6 is RGBA. The zeros set above make a file without a header fail
  // here.
  if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0)
    return *why = "unexpected PNG kind", false;
  if (image->width == 0 || image->height == 0 || image->width > 10000 ||
      image->height > 10000)
    return *why = "bad size", false;
  const size_t channels = colour == 6 ? 4 : 3, stride = image->width * channels;
  // Every row has one filter byte in front of its pixels, hence stride + 1.
  std::vector<uint8_t> raw((stride + 1) * image->height);
  uLongf raw_size = raw.size();
  // raw_size goes in as the room available and comes back as the bytes written; a stream that is
  // too short is caught by the comparison.
  if (uncompress(raw.data(), &raw_size,
                 reinterpret_cast<const Bytef*>(idat.data()),
                 idat.size()) != Z_OK ||
      raw_size != raw.size())
    return *why = "bad image data", false;
  // The row above the first counts as all zeros.
  std::vector<uint8_t> prev(stride, 0), line(stride);
  image->rgb.clear();
  for (uint32_t y = 0; y < image->height; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    for (size_t x = 0; x < stride; ++x) {
      // The neighbours are the same channel one pixel to the left, above and upper left, and count
      // as 0 beyond the left edge.
      const int a = x >= channels ? line[x - channels] : 0, b = prev[x],
                c = x >= channels ? prev[x - channels] : 0;
      int v = in[x];
      switch (filter) {
        case 0:
          break;
        case 1:
          v += a;
          break;
        case 2:
          v += b;
          break;
        case 3:
          v += (a + b) / 2;
          break;
        case 4:
          v += Paeth(a, b, c);
          break;
        default:
          return *why = "bad filter", false;
      }
      // Sums wrap modulo 256, as the format wants: 200 + 100 is stored as 44.
      line[x] = static_cast<uint8_t>(v);
    }
    for (uint32_t x = 0; x < image->width; ++x) {
      // Copies red, green and blue, and drops the alpha byte if there is one.
      for (size_t k = 0; k < 3; ++k)
        image->rgb.push_back(line[x * channels + k]);
    }
    prev.swap(line);
  }
  return true;
}

std::string FindBrowser() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return {};
}

TEST(HtmlScreenshot, SamplePageIsNotBlankInAHeadlessBrowser) {
  const std::string browser = FindBrowser();
  if (browser.empty())
    GTEST_SKIP() << "no chromium (scripts/install-deps.sh test installs it)";
  TempDir dir;
  const RunResult html =
      RunProgram(PAGES_CLI_PROGRAM, {"--html", PAGES_SAMPLE_DOCUMENT});
  ASSERT_EQ(html.status, 0) << html.err;
  const std::string page = dir.path() + "/sample.html",
                    shot = dir.path() + "/sample.png";
  WriteFile(page, html.out);
  std::vector<std::string> args = {"--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + dir.path() + "/profile",
                                   "--screenshot=" + shot,
                                   "--window-size=900,760"};
  if (geteuid() == 0)
    args.push_back("--no-sandbox");  // the sandbox refuses to run as root
  args.push_back("file://" + page);
  const RunResult run = RunProgram(browser, args);
  ASSERT_EQ(run.status, 0) << run.err;
  Image image;
  std::string why;
  ASSERT_TRUE(DecodePng(ReadFile(shot), &image, &why)) << why;
  EXPECT_EQ(image.width, 900u);
  std::set<uint32_t> colours;
  size_t dark = 0, mid_grey = 0, light_fill = 0;
  const size_t pixels = size_t{image.width} * image.height;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t r = image.rgb[3 * i], g = image.rgb[3 * i + 1],
                  b = image.rgb[3 * i + 2];
    colours.insert((uint32_t{r} << 16) | (uint32_t{g} << 8) | b);
    const int lum = (r + g + b) / 3;
    if (lum < 80) ++dark;  // body text
    if (r == g && g == b && lum >= 0x90 && lum <= 0xA0)
      ++mid_grey;  // ghost text, table rules
    if (r == 0xEE && g == 0xEE && b == 0xEE)
      ++light_fill;  // the table's header cells
  }
  // The picture goes away with the TempDir; this variable names a place to keep it.
  const std::string copy = std::getenv("PAGES_SCREENSHOT_COPY")
                               ? std::getenv("PAGES_SCREENSHOT_COPY")
                               : "";
  if (!copy.empty()) WriteFile(copy, ReadFile(shot));
  // A blank page would have a single colour and no dark pixels. At 900 by 760 the next limit is
  // 684000 / 500 = 1368 pixels.
  EXPECT_GT(colours.size(), 20u);
  EXPECT_GT(dark, pixels / 500);
  EXPECT_GT(mid_grey, 100u);
  EXPECT_GT(light_fill, 1000u);
}

}  // namespace
}  // namespace pages::cli::testing
