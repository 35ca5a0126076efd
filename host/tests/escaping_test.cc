// escaping_test.cc: the escapers that copy runs write what one that looks
// at each byte alone writes, over random bytes and the corpus's XML.
#include "host/escaping.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace pages::host {
namespace {

// The forms byte by byte, as the writers defined them before the runs.
std::string JsonByByte(std::string_view utf8) {
  std::string out;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string HtmlByByte(std::string_view utf8) {
  std::string out;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
          out += "\xEF\xBF\xBD";
        } else {
          out += ch;
        }
    }
  }
  return out;
}

void ExpectSameForms(std::string_view in) {
  std::string json = "kept";
  AppendJsonEscaped(json, in);
  ASSERT_EQ(json, "kept" + JsonByByte(in));
  // The plain start: up to the first byte that the form changes.
  size_t plain = 0;
  while (plain < in.size() &&
         JsonByByte(in.substr(plain, 1)) == in.substr(plain, 1))
    ++plain;
  ASSERT_EQ(JsonPlainPrefix(in), plain);
  // Escaped straight into memory, nothing written past the worst case.
  std::string raw(kJsonEscapeGrowth * in.size() + kJsonEscapeSlack + 8, '#');
  const char* end = WriteJsonEscaped(raw.data(), in);
  ASSERT_EQ(std::string_view(raw.data(), static_cast<size_t>(end - raw.data())),
            JsonByByte(in));
  ASSERT_EQ(raw.substr(raw.size() - 8), "########");
  ASSERT_EQ(JsonString(in), "\"" + JsonByByte(in) + "\"");
  ASSERT_EQ(HtmlEscape(in), HtmlByByte(in));
}

TEST(Escaping, EveryByteAloneAndAtEveryPlaceOfARun) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const std::string byte(1, static_cast<char>(c));
    // Before, inside and after runs of every length around the 16 bytes
    // the run search takes at once.
    for (size_t run = 0; run < 50; ++run) {
      const std::string plain(run, 'a');
      ExpectSameForms(byte + plain);
      ExpectSameForms(plain + byte);
      ExpectSameForms(plain + byte + plain + byte);
    }
  }
}

TEST(Escaping, RandomBytesAndRandomText) {
  std::mt19937 random(29);
  // Any byte, and text where the replaced bytes are rare among letters.
  const std::string rare = "ab c\xC3\xA9\n\t<&\"'\\\x01\x7F";
  for (int i = 0; i < 4000; ++i) {
    std::string in(random() % 300, '\0');
    const bool any = i % 2 == 0;
    for (char& ch : in) {
      if (any) {
        ch = static_cast<char>(random() & 0xFF);
      } else {
        const unsigned pick = random() % 64;
        ch = pick < rare.size() ? rare[pick]
                                : static_cast<char>('a' + pick % 26);
      }
    }
    ExpectSameForms(in);
  }
}

TEST(Escaping, TheCorpusXmlAndFiles) {
  size_t inputs = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(PAGES_CORPUS_DIR)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    std::string bytes;
    // A bundle's gzip XML decoded, any other file (zip packages, images)
    // as it stands.
    if (entry.path().extension() == ".gz") {
      gzFile gz = gzopen(path.c_str(), "rb");
      ASSERT_NE(gz, nullptr) << path;
      char buf[1 << 16];
      int got;
      while ((got = gzread(gz, buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<size_t>(got));
      gzclose(gz);
    } else {
      if (entry.file_size() > (size_t{8} << 20)) continue;
      FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr) << path;
      char buf[1 << 16];
      size_t got;
      while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, got);
      std::fclose(f);
    }
    SCOPED_TRACE(path);
    ExpectSameForms(bytes);
    ++inputs;
  }
  EXPECT_GT(inputs, 20u);
}

}  // namespace
}  // namespace pages::host
