// writers.h: the output formats of pagesfilter. Each writer takes one
// document at a time: BeginDocument, then the events (or, for the trace,
// the raw calls) as they arrive, then EndDocument.
//
// Every writer writes as it goes, through a small buffer, so memory stays
// bounded whatever the size of the document: JSON and HTML write each
// paragraph as it arrives, and what must wait for the document's end (the
// JSON "text", the HTML head's properties) waits in a SpillBuffer.
#ifndef PAGES_HOST_WRITERS_H
#define PAGES_HOST_WRITERS_H

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/escaping.h"
#include "host/events.h"
#include "host/output_sink.h"
#include "host/routine_call.h"
#include "host/utf16.h"

namespace pages::host {

// How one document ended: ok, or the message a person reads.
struct DocumentOutcome {
  bool ok = true;
  std::string message;
};

class DocumentWriter : public DocumentConsumer, public CallObserver {
 public:
  virtual void BeginDocument(std::string_view file) = 0;
  virtual void EndDocument(const DocumentOutcome& outcome) = 0;
  // The trace writer wants the raw calls; the others want the events.
  virtual bool WantsCalls() const { return false; }
  // What the writer received and could not write (a property that came
  // after the body had begun); empty when nothing. Asked before
  // EndDocument, whose outcome should then say so.
  virtual std::string LossMessage() const { return {}; }
  void OnCall(const RoutineCall&) override {}
};

class SpillBuffer;

// Writers hand their bytes on to the sink in pieces of about this size.
inline constexpr size_t kFlushThreshold = 64 * 1024;

// Bytes gathered for a sink and handed to it in pieces of kFlushThreshold
// or more, and whatever is left at Flush: every writer's output goes this
// way. The buffer grows with what it is given, to twice kFlushThreshold at
// most (a document of a few lines takes a few KiB); a piece is copied in
// with one memcpy, and what is to be escaped is escaped straight into it.
class BufferedSink {
 public:
  explicit BufferedSink(OutputSink& sink) : sink_(sink) {}
  BufferedSink(const BufferedSink&) = delete;
  BufferedSink& operator=(const BufferedSink&) = delete;

  void Put(std::string_view bytes) {
    // Whatever is buffered stays below kFlushThreshold between calls, so a
    // piece below it fits once the buffer is whole; a larger one goes on
    // as it is.
    if (bytes.size() < kFlushThreshold && bytes.size() <= capacity_ - size_ &&
        !bytes.empty()) {
      Copy(data_.get() + size_, bytes.data(), bytes.size());
      size_ += bytes.size();
      if (size_ >= kFlushThreshold) Flush();
      return;
    }
    PutSlow(bytes);
  }
  // The bytes as a JSON string's content, escaped straight into the buffer.
  void PutJsonEscaped(std::string_view utf8);
  // Everything spill holds, which it then drops: what its file holds is
  // handed to the sink's WriteFileRange after what is buffered, the rest
  // put as Put would.
  void PutSpill(SpillBuffer& spill);
  void Flush() {
    if (size_ == 0) return;
    sink_.Write(std::string_view(data_.get(), size_));
    size_ = 0;
  }

 private:
  static constexpr size_t kCapacity = 2 * kFlushThreshold;
  // memcpy, without a call for the short pieces (most of a JSON line's):
  // two moves of a fixed size that overlap in the middle.
  static void Copy(char* to, const char* from, size_t n) {
    const auto two = [&](auto word) {
      constexpr size_t w = sizeof word;
      decltype(word) a;
      decltype(word) b;
      std::memcpy(&a, from, w);
      std::memcpy(&b, from + n - w, w);
      std::memcpy(to, &a, w);
      std::memcpy(to + n - w, &b, w);
    };
    struct Sixteen {
      uint64_t low, high;
    };
    if (n > 32) {
      std::memcpy(to, from, n);
    } else if (n >= 16) {
      two(Sixteen{});
    } else if (n >= 8) {
      two(uint64_t{});
    } else if (n >= 4) {
      two(uint32_t{});
    } else {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }
  // A piece that does not fit what is allocated, or is empty.
  void PutSlow(std::string_view bytes);
  // Makes the buffer at least size bytes long (at most kCapacity).
  void Grow(size_t size);

  OutputSink& sink_;
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;  // below kFlushThreshold between calls
};

enum class OutputFormat { kText, kJson, kHtml, kTrace };

struct WriterOptions {
  bool show_ghost = false;  // text and JSON "text": include ghost text
  // The document is read in reading order: the HTML page carries the
  // styles of parts and tables. Stored order keeps the page as it was.
  bool reading_order = true;
};

// A new writer of the format, writing into sink (which must outlive it).
std::unique_ptr<DocumentWriter> MakeWriter(OutputFormat format,
                                           const WriterOptions& options,
                                           OutputSink& sink);

// Bytes kept for later in the order they came: in memory up to a limit,
// beyond it in an unnamed temporary file (OpenTemporaryFile, in $TMPDIR).
// Without a temporary file to be had, everything stays in memory rather
// than be lost.
//
// The file is written in whole blocks of kSpillBlock bytes at offsets that
// are multiples of it (what is left over waits in memory for the next
// append or the drain): the page cache takes a write that is not so
// aligned in smaller pieces, at about half as much again of the kernel's
// time.
class SpillBuffer {
 public:
  static constexpr size_t kSpillBlock = size_t{64} << 10;

  explicit SpillBuffer(size_t memory_limit = size_t{1} << 20)
      : limit_(memory_limit) {}
  ~SpillBuffer();
  SpillBuffer(const SpillBuffer&) = delete;
  SpillBuffer& operator=(const SpillBuffer&) = delete;

  void Append(std::string_view bytes);
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  bool spilled() const { return fd_ >= 0; }
  // Hands every byte to write, in order, in pieces of at most 64 KiB, then
  // empties the buffer. A read of the file that fails ends the pieces early.
  template <typename Write>
  void Drain(Write&& write) {
    if (size_ == 0) return;  // most lines begin with no blanks held
    DrainTo(nullptr, [&](std::string_view piece) { write(piece); });
  }
  // The same, but what the file holds is first offered to
  // direct.WriteFileRange (the kernel copies it); write gets what that does
  // not take, and what memory holds. The caller writes whatever it holds
  // for direct before.
  template <typename Write>
  void Drain(OutputSink& direct, Write&& write) {
    if (size_ == 0) return;
    DrainTo(&direct, [&](std::string_view piece) { write(piece); });
  }
  // Nothing appended since the last Clear leaves nothing to clear: no file,
  // no memory, no failed write.
  void Clear() {
    if (size_ != 0) Reset();
  }

 private:
  void DrainTo(OutputSink* direct,
               const std::function<void(std::string_view)>& write);
  void Reset();
  size_t limit_;
  std::string memory_;  // after what the file holds
  int fd_ = -1;
  bool file_failed_ = false;
  uint64_t file_size_ = 0;  // bytes the file holds
  size_t size_ = 0;
};

// Plain text: a paragraph end ends a line; a line break ends a line too,
// except the one directly before its paragraph's end. Without show_ghost,
// ghost text and the breaks inside it are left out, and a paragraph that
// holds nothing but ghost text is left out whole.
//
// The lines are squeezed for a reader, as `cat -s` would: a line that holds
// nothing but blanks (spaces, tabs and the other space characters) is an
// empty line, a document's first line is its first line with text, a run
// of empty lines anywhere becomes one, and the last line with text ends
// with one "\n" and nothing after it. A document without text writes
// nothing. A "\n" inside a text run ends a line like a line break does.
//
// In reading order an empty line also stands where the part changes kind
// (body, footnotes, headers, ...; not between two footnotes), and a table
// row is one line: its cells in column order, each after one tab, so that
// the columns line up (a skipped column still gives its tab; nothing is
// added after a row's last cell), and the paragraphs, line breaks and
// nested tables of a cell joined by one space (none where a blank already
// ends or begins a piece).
//
// Line ends are owed, not written, until text follows them: the writer
// keeps a count of them (never more than two), not the lines; the blanks a
// line begins with wait, in a SpillBuffer, until text shows the line holds
// more than blanks.
//
// With json_escaped the same output is written as a JSON string's content
// (the JSON form's "text"): escaped as it goes, except the text of a call
// the caller has found holds nothing to escape, which is copied as it is.
class TextWriter : public DocumentWriter {
 public:
  TextWriter(OutputSink& sink, bool show_ghost, bool json_escaped = false)
      : out_(sink),
        show_ghost_(show_ghost),
        json_escaped_(json_escaped),
        blanks_(64 * 1024) {}
  void BeginDocument(std::string_view) override;
  void EndDocument(const DocumentOutcome& outcome) override;
  void OnProperty(const Property&) override {}
  void OnText(std::string_view utf8, bool ghost) override {
    WriteText(utf8, ghost);
  }
  // json_plain: utf8 holds no byte that a JSON string escapes.
  void OnText(std::string_view utf8, bool ghost, bool json_plain);
  void OnLineBreak(bool ghost) override;
  void OnParagraphEnd() override;
  void OnPart(Part part) override;
  void OnTableBegin(uint32_t table, uint32_t columns) override;
  void OnRowBegin(uint32_t row) override;
  void OnCellBegin(const CellPlace& cell) override;
  void OnCellEnd() override;
  void OnRowEnd() override;
  void OnTableEnd() override;
  // Writes what is buffered to the sink.
  void Flush() { out_.Flush(); }

 private:
  void Put(std::string_view bytes) {
    if (!json_escaped_ || IsPlainText(bytes)) {
      out_.Put(bytes);
    } else {
      out_.PutJsonEscaped(bytes);
    }
  }
  // count (1 or 2) line ends in one piece.
  void PutLineEnds(int count) {
    const auto n = static_cast<size_t>(count);
    out_.Put(json_escaped_ ? std::string_view("\\n\\n", 2 * n)
                           : std::string_view("\n\n", n));
  }
  // Whether bytes lie in the text of the call under way that the caller
  // found plain.
  bool IsPlainText(std::string_view bytes) const {
    const std::less<const char*> before;
    return !plain_.empty() && !before(bytes.data(), plain_.data()) &&
           !before(plain_.data() + plain_.size(), bytes.data() + bytes.size());
  }
  void WriteText(std::string_view utf8, bool ghost);
  // Writes a piece of one line, after the line ends owed before it; blanks
  // that begin a line wait until text follows them on that line.
  void PutLine(std::string_view piece);
  // Ends the current line (a line of blanks alone is dropped) and owes
  // count line ends; nothing for 0.
  void OweLineEnds(int count);
  // In a cell: the next text is set off from the cell's text so far by
  // one space.
  void OweCellSpace();
  void ResetParagraph();
  void ResetDocument();

  BufferedSink out_;
  const bool show_ghost_;
  const bool json_escaped_;
  std::string_view plain_;  // see IsPlainText
  // Line ends to write before the next text: 1 ends the line, 2 leaves one
  // empty line, and more would only be squeezed to 2. Dropped while the
  // document has no text yet.
  int owed_line_ends_ = 0;
  bool wrote_in_document_ = false;
  // The blanks the current line began with, while it holds nothing else.
  SpillBuffer blanks_;
  bool line_has_text_ = false;
  // Line breaks of this paragraph no text has followed yet (at most 2 kept):
  // the last of them is the paragraph's own end, and all of them go if the
  // paragraph turns out to hold only ghost text.
  int pending_breaks_ = 0;
  bool wrote_in_paragraph_ = false;
  bool hid_ghost_ = false;  // ghost text left out of this paragraph
  // Reading order: the part, and the tables, rows and cells open.
  Part part_ = Part::kNone;
  size_t tables_open_ = 0;
  size_t cells_open_ = 0;         // over every table open
  bool outer_row_open_ = false;   // a row of the outermost table: a line
  int64_t previous_column_ = -1;  // of that row's cells
  bool cell_has_text_ = false;    // the outermost open cell
  bool cell_space_owed_ = false;
  bool cell_ends_blank_ = false;  // its text so far ends with a blank
};

// The JSON and HTML forms: the document written as its events arrive. The
// runs of a paragraph are those the events give: a new run where the ghost
// mark changes; a line break inside a paragraph is a "\n" of its run, once
// text follows it in the paragraph, and the break Pages keeps at every
// paragraph's end is dropped. Properties come before the body; one that
// comes after the body has begun cannot be written in its place and is
// reported by LossMessage(). In reading order each paragraph has its place
// (place()): its part and, inside a table, its cell.
class StreamingWriter : public DocumentWriter {
 public:
  void BeginDocument(std::string_view file) override;
  void EndDocument(const DocumentOutcome& outcome) override;
  void OnProperty(const Property& property) override;
  void OnText(std::string_view utf8, bool ghost) override;
  void OnLineBreak(bool ghost) override;
  void OnParagraphEnd() override;
  void OnPart(Part part) override;
  void OnTableBegin(uint32_t table, uint32_t columns) override;
  void OnRowBegin(uint32_t row) override;
  void OnCellBegin(const CellPlace& cell) override;
  void OnCellEnd() override;
  void OnRowEnd() override;
  void OnTableEnd() override;
  std::string LossMessage() const override;

 protected:
  explicit StreamingWriter(OutputSink& sink) : out_(sink) {}

  virtual void StartDocument() = 0;
  virtual void WriteProperty(const Property& property) = 0;
  virtual void StartBody() = 0;  // once, before the first paragraph
  virtual void OpenParagraph(bool first) = 0;
  virtual void OpenRun(bool ghost, bool first) = 0;
  virtual void RunText(std::string_view utf8) = 0;
  virtual void CloseRun(bool ghost) = 0;
  // empty: no run was opened (OpenParagraph was not called either).
  virtual void CloseParagraph(bool empty, bool first) = 0;
  virtual void FinishDocument(const DocumentOutcome& outcome) = 0;
  // The marks of reading order, each between paragraphs, properly nested
  // (events.h); place() is already the new one when they are called.
  virtual void StartPart(Part) {}
  virtual void StartTable(uint32_t /*columns*/) {}
  virtual void StartRow() {}
  // skipped: the columns left out before this cell in its row.
  virtual void StartCell(uint32_t /*skipped*/) {}
  virtual void FinishCell() {}
  virtual void FinishRow() {}
  virtual void FinishTable() {}

  void Put(std::string_view bytes) { out_.Put(bytes); }
  void PutJsonEscaped(std::string_view utf8) { out_.PutJsonEscaped(utf8); }
  void PutSpill(SpillBuffer& spill) { out_.PutSpill(spill); }
  void Flush() { out_.Flush(); }
  const std::string& file() const { return file_; }
  // Where the paragraph being written stands.
  const ParagraphPlace& place() const { return place_; }

 private:
  struct OpenTable {
    uint32_t index = 0;
    uint32_t row = 0;
    bool row_open = false;
    bool cell_open = false;
    CellPlace cell;
    int64_t previous_column = -1;  // of the open row
  };

  void EnterBody();
  void Append(std::string_view utf8, bool ghost);
  void EndParagraph();
  // Before a mark: the paragraph open is ended.
  void AtMark();
  void UpdateCell();

  BufferedSink out_;
  std::string file_;
  bool in_body_ = false;
  bool paragraph_open_ = false;
  bool run_open_ = false;
  bool run_ghost_ = false;
  size_t paragraphs_ = 0;
  size_t runs_ = 0;  // of the open paragraph
  int pending_breaks_ = 0;
  bool pending_break_ghost_ = false;
  size_t late_properties_ = 0;
  ParagraphPlace place_;
  std::vector<OpenTable> tables_;
};

// JSON Lines: one object per document on one line, its fields written in
// the order they come: "file", "properties", "paragraphs" as they arrive,
// then "text" (kept in a SpillBuffer meanwhile, already escaped) and
// "error". A paragraph
// is {"runs":[...]}, in reading order with "part" after the runs and, in a
// table, "cell":{"table":T,"row":R,"column":C} after that.
class JsonWriter : public StreamingWriter {
 public:
  JsonWriter(OutputSink& sink, bool show_ghost,
             size_t text_memory = size_t{1} << 20);
  void OnText(std::string_view utf8, bool ghost) override;
  void OnLineBreak(bool ghost) override;
  void OnParagraphEnd() override;
  void OnPart(Part part) override;
  void OnTableBegin(uint32_t table, uint32_t columns) override;
  void OnRowBegin(uint32_t row) override;
  void OnCellBegin(const CellPlace& cell) override;
  void OnCellEnd() override;
  void OnRowEnd() override;
  void OnTableEnd() override;

 protected:
  void StartDocument() override;
  void WriteProperty(const Property& property) override;
  void StartBody() override;
  void OpenParagraph(bool first) override;
  void OpenRun(bool ghost, bool first) override;
  void RunText(std::string_view utf8) override;
  void CloseRun(bool ghost) override;
  void CloseParagraph(bool empty, bool first) override;
  void FinishDocument(const DocumentOutcome& outcome) override;

 private:
  // The text writer's bytes, escaped as it writes them (json_escaped): the
  // spill holds the field's content as it is to be written, so that at the
  // end it is copied out as it stands.
  class SpillSink : public OutputSink {
   public:
    explicit SpillSink(SpillBuffer& spill) : spill_(spill) {}
    void Write(std::string_view bytes) override { spill_.Append(bytes); }

   private:
    SpillBuffer& spill_;
  };
  // The text of the OnText call under way when it holds no byte to escape:
  // the run and the text field copy it as it is.
  std::string_view plain_text_;
  SpillBuffer text_spill_;
  SpillSink text_sink_;
  TextWriter text_;
  size_t properties_ = 0;
};

// A standalone HTML page per document: the head and the properties table
// once the properties are in (the first body event or the end), then the
// paragraphs as they come. In reading order the body stands in <main>, a
// group of floating objects in an <aside class="floating"> (inside <main>
// while the body goes on around it), each footnote and comment in an
// <aside class="footnote"> or <aside class="comment">, each header and
// footer in a <header> or <footer>; a table is <table class="cells"> of
// <tr> and <td>, a skipped column an empty <td>. Runs of empty paragraphs
// are squeezed as the text's empty lines are (see TextWriter).
class HtmlWriter : public StreamingWriter {
 public:
  explicit HtmlWriter(OutputSink& sink, size_t head_memory = size_t{1} << 20,
                      bool reading_order = true);

 protected:
  void StartDocument() override;
  void WriteProperty(const Property& property) override;
  void StartBody() override;
  void OpenParagraph(bool first) override;
  void OpenRun(bool ghost, bool first) override;
  void RunText(std::string_view utf8) override;
  void CloseRun(bool ghost) override;
  void CloseParagraph(bool empty, bool first) override;
  void FinishDocument(const DocumentOutcome& outcome) override;
  void StartPart(Part part) override;
  void StartTable(uint32_t columns) override;
  void StartRow() override;
  void StartCell(uint32_t skipped) override;
  void FinishCell() override;
  void FinishRow() override;
  void FinishTable() override;

 private:
  // Closes the element of the part open, and the floating group in it.
  void ClosePart();
  void CloseFloating();
  // Opens the element of the part begun, once something is to stand in it:
  // a part that holds nothing gives no element.
  void OpenPendingPart();
  // Before a paragraph with text or a table: the part's element, and the
  // empty paragraph owed before it.
  void BeforeContent();

  const bool reading_order_;
  // The element of the open part ("main", "header", "footer", "aside";
  // empty for none) and whether a floating group is open inside <main>.
  std::string part_element_;
  bool floating_in_main_ = false;
  // The element of a part begun and not yet opened, and its start tag; a
  // floating group begun inside <main>.
  std::string pending_element_;
  std::string pending_tag_;
  bool pending_floating_in_main_ = false;
  // Empty paragraphs are squeezed as the text's empty lines are: of a run
  // of them one is written, before the next paragraph or table of the same
  // part or cell, and none before the first or after the last. wrote_: for
  // the part and each cell open in it, whether anything stands in it yet.
  std::vector<bool> wrote_{false};
  bool owed_empty_ = false;
  // The head's pieces, held until the body begins: the first title, the
  // authors joined (escaped), the other properties' meta lines and every
  // property's table row.
  std::string title_;
  SpillBuffer authors_;
  SpillBuffer metas_;
  SpillBuffer rows_;
  bool any_property_ = false;
};

// Every host routine call, one per line, between a "# file" and a "# end"
// line.
class TraceWriter : public DocumentWriter {
 public:
  explicit TraceWriter(OutputSink& sink) : out_(sink) {}
  bool WantsCalls() const override { return true; }
  void BeginDocument(std::string_view file) override;
  void EndDocument(const DocumentOutcome& outcome) override;
  void OnCall(const RoutineCall& call) override;
  void OnProperty(const Property&) override {}
  void OnText(std::string_view, bool) override {}
  void OnLineBreak(bool) override {}
  void OnParagraphEnd() override {}

 private:
  void Put(std::string_view bytes) { out_.Put(bytes); }
  BufferedSink out_;
};

}  // namespace pages::host

#endif  // PAGES_HOST_WRITERS_H
