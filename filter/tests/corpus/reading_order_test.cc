// The filter over the real documents in reading order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "corpus/real_document.h"

#ifndef PAGES_CORPUS_DIR
#error "PAGES_CORPUS_DIR must name the folder of real documents"
#endif

namespace pages {
namespace {

namespace fs = std::filesystem;
using testing::Document;
using testing::HostCall;
using testing::kStructureCallId;

// Reads the documents of two corpus folders through the filter and checks the calls its recording
// host received. Most tests take one path: ReadAll opens a fresh Document and returns its calls,
// Shape turns them into text, and the test searches that text. The nesting test also walks the raw
// calls with a stack, and the last test drives Document itself to save and restore positions. No
// Document outlives the test that made it, so the tests can run in any order.
const fs::path kPages09 = fs::path(PAGES_CORPUS_DIR) / "pages09";
const fs::path kReal = fs::path(PAGES_CORPUS_DIR) / "real";

// Takes each directory entry whatever its type or extension, so a stray file in either folder
// would be opened as a document. The sort matters because directory order is unspecified, and the
// restoring test draws from one fixed-seed generator across the documents: another order would
// pick other blocks.
std::vector<fs::path> Documents() {
  std::vector<fs::path> docs;
  for (const fs::path& folder : {kPages09, kReal})
    for (const auto& e : fs::directory_iterator(folder))
      docs.push_back(e.path());
  std::sort(docs.begin(), docs.end());
  return docs;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate is joined with the unit after it, and the ++i consumes that unit. D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate that ends the text has no
    // partner and goes out as a three-byte sequence.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The top bits go in the lead byte and six bits in each byte after it: U+00E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+2022, the bullet that the list test looks for, becomes E2 80 A2.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The calls as text: a line a paragraph, "<part N>" where a part begins, a
// table row as one line of cells between '|'.
std::string Shape(const std::vector<HostCall>& calls) {
  std::u16string out;
  // A count and not a flag, because a cell may hold a table with cells of its own; after an inner
  // cell ends the outer one is still open.
  int cells_open = 0;
  for (const HostCall& call : calls) {
    if (call.id == 129) out += call.text;
    const bool paragraph = (call.id == 2 && call.args[0] == 5) ||
                           (call.id == 5 && call.args[0] == 1);
    // Inside a cell the break becomes a space, which keeps the row on one line. A cell holding
    // "3/19" therefore comes out as "3/19 |", and the tests' search strings carry that space
    // before each bar.
    if (paragraph) out += cells_open > 0 ? u' ' : u'\n';
    if (call.id != kStructureCallId) continue;
    switch (call.args[0]) {
      case PAGES_STRUCTURE_PART:
        // The part number is written as one digit added to '0', so this form holds for 0 to 9
        // only.
        out += u"<part " + std::u16string(1, u'0' + call.args[1]) + u">\n";
        break;
      case PAGES_STRUCTURE_TABLE_BEGIN:
        out += u"<table>\n";
        break;
      case PAGES_STRUCTURE_ROW_BEGIN:
        out += u"|";
        break;
      case PAGES_STRUCTURE_CELL_BEGIN:
        ++cells_open;
        break;
      case PAGES_STRUCTURE_CELL_END:
        --cells_open;
        out += u"|";
        break;
      case PAGES_STRUCTURE_ROW_END:
        out += u"\n";
        break;
      case PAGES_STRUCTURE_TABLE_END:
        out += u"</table>\n";
        break;
    }
  }
  return Utf8(out);
}

// Reads a whole document; with reading_order, as a host that asks for it.
std::vector<HostCall> ReadAll(const fs::path& path, bool reading_order) {
  // The open happens in the constructor, then the section must be entered before reading. Clear
  // drops what the host heard up to there, so the result holds only the calls made by the reads.
  // The failed-open check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  Document doc(path, reading_order);
  EXPECT_EQ(doc.open_result, 0);
  doc.Section();
  doc.host->Clear();
  doc.ReadToEnd();
  return doc.host->calls;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // Bytes from 0x80 up count as letters, so a multi-byte character is never cut; non-ASCII
    // punctuation thus becomes part of a word too. The cast is needed because isalnum is undefined
    // for negative values. "2.22E-16" yields "2", "22E" and "16".
    if (std::isalnum(static_cast<unsigned char>(c)) ||
        (static_cast<unsigned char>(c) >= 0x80)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  // Text that ends inside a word has no separator to push it.
  if (!word.empty()) words.push_back(word);
  return words;
}

TEST(ReadingOrderCorpus, AHostThatDoesNotAskHearsNoStructure) {
  for (const fs::path& path : Documents()) {
    SCOPED_TRACE(path.filename().string());
    for (const HostCall& call : ReadAll(path, false))
      ASSERT_NE(call.id, kStructureCallId);
  }
}

// Every word of the stored order is in the reading order (which sends each
// distinct header and footer once and adds values; numbers are written in
// their shortest form, and words that stored order glued at a cell or a
// part boundary come apart), and the structure is
// well formed: tables, rows and cells nest, and parts, tables and cells
// begin where no paragraph is open.
TEST(ReadingOrderCorpus, EveryWordComesAndTheStructureNests) {
  // Words of the headers and footers that no section's style draws (a
  // template's own, left in the document; its preview has none of them),
  // which reading order leaves out.
  const std::map<std::string, std::set<std::string>> on_no_page = {
      {"Sunstrike-SQA-Coursework-Documentation__Documentation.pages",
       {"Astronomy", "Azurenode", "City", "Company", "F", "Fax", "Ipsum",
        "Lorem", "Name", "Phone", "State", "Street", "T", "Work", "ZIP",
        "admin", "report"}},
      {"avescodes-fuzzy-realty__Report.pages", {"Astronomy"}},
  };
  for (const fs::path& path : Documents()) {
    SCOPED_TRACE(path.filename().string());
    const auto allowed = on_no_page.find(path.filename().string());
    const std::vector<HostCall> stored = ReadAll(path, false);
    const std::vector<HostCall> reading = ReadAll(path, true);
    std::vector<std::string> have = Words(Shape(reading));
    // The binary search in held needs sorted words. Only presence is tested: a word stored twice
    // and read once still passes.
    std::sort(have.begin(), have.end());
    const auto held = [&](const std::string& w) {
      return std::binary_search(have.begin(), have.end(), w);
    };
    for (const std::string& w : Words(Shape(stored))) {
      // Words splits a number at its point, so 0.55000000000000004 against 0.55 would differ in
      // the digits after it. Mixed words such as "22E" are still checked.
      if (std::all_of(w.begin(), w.end(),
                      [](char c) { return std::isdigit(c) != 0; }))
        continue;
      if (allowed != on_no_page.end() && allowed->second.count(w) != 0)
        continue;
      bool glued = false;
      // Tries each cut into two non-empty pieces: "TotalName" passes if "Total" and "Name" are
      // both held. Three words run together do not pass unless two of them are also held as one.
      for (std::size_t k = 1; k < w.size() && !glued; ++k)
        glued = held(w.substr(0, k)) && held(w.substr(k));
      EXPECT_TRUE(held(w) || glued) << w;
    }
    // The innermost open element is at the back. A table inside a cell gives 2, 3, 4, 2.
    std::vector<int> open;  // 2 table, 3 row, 4 cell
    bool paragraph_open = false;
    int parts = 0;
    for (const HostCall& call : reading) {
      // Text opens a paragraph and only the paragraph end below closes it; a line break (id 5 with
      // 1) leaves it open.
      if (call.id == 129) paragraph_open = true;
      if (call.id == 2 && call.args[0] == 5) paragraph_open = false;
      if (call.id != kStructureCallId) continue;
      const auto event = static_cast<uint32_t>(call.args[0]);
      switch (event) {
        case PAGES_STRUCTURE_PART:
          ++parts;
          EXPECT_FALSE(paragraph_open);
          // A part may begin only at the top level, outside any table.
          EXPECT_TRUE(open.empty());
          EXPECT_GE(call.args[1], PAGES_PART_BODY);
          EXPECT_LE(call.args[1], PAGES_PART_COMMENT);
          break;
        case PAGES_STRUCTURE_TABLE_BEGIN:
          EXPECT_FALSE(paragraph_open);
          EXPECT_TRUE(open.empty() || open.back() == 4);
          open.push_back(2);
          break;
        case PAGES_STRUCTURE_ROW_BEGIN:
          // ASSERT and not EXPECT, since back() on an empty vector is undefined.
          ASSERT_FALSE(open.empty());
          EXPECT_EQ(open.back(), 2);
          open.push_back(3);
          break;
        case PAGES_STRUCTURE_CELL_BEGIN:
          ASSERT_FALSE(open.empty());
          EXPECT_EQ(open.back(), 3);
          EXPECT_FALSE(paragraph_open);
          open.push_back(4);
          break;
        case PAGES_STRUCTURE_CELL_END:
        case PAGES_STRUCTURE_ROW_END:
        case PAGES_STRUCTURE_TABLE_END:
          ASSERT_FALSE(open.empty());
          // The three end events share this branch, and each must match the innermost open
          // element: a row end while a cell is open finds 4 where 3 is expected.
          EXPECT_EQ(open.back(), event == PAGES_STRUCTURE_CELL_END  ? 4
                                 : event == PAGES_STRUCTURE_ROW_END ? 3
                                                                    : 2);
          if (event == PAGES_STRUCTURE_CELL_END) {
            EXPECT_FALSE(paragraph_open);
          }
          open.pop_back();
          break;
        default:
          ADD_FAILURE() << "event " << event;
      }
    }
    EXPECT_TRUE(open.empty());
    EXPECT_GE(parts, 1);
  }
}

TEST(ReadingOrderCorpus, TheBodyComesBeforeHeadersAndFootersWithTheirValues) {
  const std::string text = Shape(
      ReadAll(kReal / "Tanner-MATH-2605-Project-6761475__Report.pages", true));
  const std::size_t title = text.find("MATH 2605 Project");
  const std::size_t footer = text.find("Page 1 out of 28");
  // npos is the largest size_t, so without these two checks a missing footer would satisfy the
  // comparison below.
  ASSERT_NE(title, std::string::npos);
  ASSERT_NE(footer, std::string::npos);
  EXPECT_LT(title, footer);
  // First and last occurrence coincide, so the marker is not repeated.
  EXPECT_EQ(text.find("<part 4>"), text.rfind("<part 4>"));  // one footer
  EXPECT_LT(text.find("<part 1>"), title);
  // Its table, one row a line, with the stored number of columns.
  EXPECT_NE(text.find("|2 |0 |0 |2.22E-16 |"), std::string::npos);
}

TEST(ReadingOrderCorpus, FootnotesCarryTheirMarkAtTheReferenceAndInFront) {
  const std::string text =
      Shape(ReadAll(kReal / "eddieh-Circle__Survey.pages", true));
  const std::size_t reference = text.find("leave your email here[*]:");
  // Shape ends the part marker with a newline, so this match puts the mark at the very front of
  // the part.
  const std::size_t part = text.find("<part 2>\n[*] We HATE spam.");
  ASSERT_NE(reference, std::string::npos);
  ASSERT_NE(part, std::string::npos);
  EXPECT_LT(reference, part);
  const std::string numbered = Shape(
      ReadAll(kPages09 / "testPagesHeadersFootersRomanLower.pages", true));
  EXPECT_NE(numbered.find("[1] "), std::string::npos);
  EXPECT_NE(numbered.find("[3] "), std::string::npos);
}

TEST(ReadingOrderCorpus, CellsShowDatesNumbersAndFormulaResults) {
  const std::string timeline =
      Shape(ReadAll(kReal / "eddieh-Circle__timeline.pages", true));
  EXPECT_NE(timeline.find("|3/19 |3/27 |4/10 |"), std::string::npos);
  const std::string proposal =
      Shape(ReadAll(kReal / "joshthornton-ENGG4801__Proposal.pages", true));
  // A formula's result (3.0833333333333335 stored) and a number cell.
  EXPECT_NE(proposal.find("3.0833333333333335"), std::string::npos);
  // The 17-digit spelling of 0.55 must not reach the text.
  EXPECT_EQ(proposal.find("0.55000000000000004"), std::string::npos);
}

TEST(ReadingOrderCorpus, ListParagraphsShowTheLabelsOfTheirPage) {
  const std::string steps = Shape(ReadAll(
      kReal / "schackbrian2012-Balloon-Fractions__Read Me.pages", true));
  EXPECT_NE(steps.find("1. Look at the balloons"), std::string::npos);
  EXPECT_NE(steps.find("6. Repeat until you pop the balloons"),
            std::string::npos);
  const std::string notes = Shape(ReadAll(
      kReal / "florianrogner-Zusammenfassung-Geschichte__Zusammenfassung.pages",
      true));
  EXPECT_NE(notes.find("\u2022 Most settlers were English"), std::string::npos);
  // A list the page numbers on across other list styles.
  const std::string survey =
      Shape(ReadAll(kReal / "eddieh-Circle__Survey.pages", true));
  EXPECT_NE(survey.find("3. What is your approximate household income?"),
            std::string::npos);
  // A table's bullets between questions 5 and 6 leave their count alone,
  // and a list paragraph that holds only a table gets no number.
  EXPECT_NE(survey.find("6. If you own a smartphone"), std::string::npos);
  EXPECT_NE(survey.find("8. How often do you attend"), std::string::npos);
  const std::string stored = Shape(ReadAll(
      kReal / "schackbrian2012-Balloon-Fractions__Read Me.pages", false));
  // The same document in stored order lacks the label, so the label comes from asking for reading
  // order.
  EXPECT_EQ(stored.find("1. Look"), std::string::npos);
}

TEST(ReadingOrderCorpus, AReferenceManagersRecordsAreOnNoPage) {
  for (bool reading : {false, true}) {
    const std::string text = Shape(
        ReadAll(kReal / "joshthornton-ENGG4801__Proposal.pages", reading));
    EXPECT_EQ(text.find("CDATA"), std::string::npos);
    EXPECT_EQ(text.find("EndNote"), std::string::npos);
  }
}

// Stopping at every stop point gives the calls of a straight read, and
// every kept block, restored later, repeats what followed it.
TEST(ReadingOrderCorpus, StoppingEverywhereAndRestoringEveryBlock) {
  // The fixed seed makes a failing pick repeatable while the set of documents stays the same.
  std::mt19937 random(20261225);
  for (const fs::path& path : Documents()) {
    SCOPED_TRACE(path.filename().string());
    Document straight(path, true);
    ASSERT_EQ(straight.open_result, 0);
    straight.Section();
    straight.ReadToEnd();

    Document doc(path, true);
    doc.host->StopAtEveryStopPoint();
    doc.Section();
    // blocks[i] is the state after i reads and marks[i] the number of calls heard by then. The
    // calls of the read that follows block i are therefore marks[i] up to marks[i + 1].
    std::vector<VwSaveData> blocks{doc.Save()};
    std::vector<std::size_t> marks{doc.host->calls.size()};
    while (!doc.Ended()) {
      doc.Read();
      blocks.push_back(doc.Save());
      marks.push_back(doc.host->calls.size());
    }
    ASSERT_TRUE(doc.host->Output() == straight.host->Output());
    // A copy, taken before the loops below clear the host.
    const auto full = doc.host->Log();
    const std::size_t last = blocks.size() - 1;
    // Limits the work on the larger folder: 7000 reads give 7000 / 3000 + 1 = 3, so one block in
    // three is restored. Fewer than 3000 reads give 1, which restores them all.
    const std::size_t stride =
        path.parent_path() == kReal ? last / 3000 + 1 : 1;
    const std::size_t offset = random() % stride;
    // Starts at last - 1, because no read followed the final block. Going backwards, each restore
    // must take the proc to an earlier state than the one it is in.
    for (std::size_t i = last; i-- > 0;) {
      if (i % stride != offset) continue;
      SCOPED_TRACE(i);
      doc.host->Clear();
      VwSetData(&blocks[i], doc.proc);
      doc.Read();
      const std::vector<std::string> expected(full.begin() + marks[i],
                                              full.begin() + marks[i + 1]);
      ASSERT_TRUE(doc.host->Log() == expected);
    }
    // From a few kept blocks to the end without stopping.
    doc.host->stop_answer = [](int) { return 0; };
    // The last > 0 test also keeps the modulo below from dividing by zero when the document ended
    // before any read.
    for (int n = 0; n < 3 && last > 0; ++n) {
      const std::size_t i = random() % last;
      SCOPED_TRACE(i);
      doc.host->Clear();
      VwSetData(&blocks[i], doc.proc);
      // With a host that no longer stops it, one read must run to the end, so the expected calls
      // reach to the end of the full log.
      doc.Read();
      const std::vector<std::string> expected(full.begin() + marks[i],
                                              full.end());
      ASSERT_TRUE(doc.host->Log() == expected);
    }
  }
}

}  // namespace
}  // namespace pages
