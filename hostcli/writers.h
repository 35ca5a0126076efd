// writers.h: the output formats of pagesfilter. Each writer takes one
// document at a time: BeginDocument, then the events (or, for the trace,
// the raw calls) as they arrive, then EndDocument.
//
// Every writer writes as it goes, through a small buffer, so memory stays
// bounded whatever the size of the document: JSON and HTML write each
// paragraph as it arrives, and what must wait for the document's end (the
// JSON "text", the HTML head's properties) waits in a SpillBuffer.
#ifndef PAGES_HOSTCLI_WRITERS_H
#define PAGES_HOSTCLI_WRITERS_H

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "escaping.h"
#include "events.h"
#include "output_sink.h"
#include "routine_call.h"
#include "utf16.h"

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

// Writers hand their bytes on to the sink in pieces of about this size.
inline constexpr size_t kFlushThreshold = 64 * 1024;

// Bytes gathered for a sink and handed to it in pieces of kFlushThreshold
// or more, and whatever is left at Flush: every writer's output goes this
// way.
class BufferedSink {
 public:
  explicit BufferedSink(OutputSink& sink) : sink_(sink) {}
  void Put(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushThreshold) Flush();
  }
  void Flush() {
    if (buffer_.empty()) return;
    sink_.Write(buffer_);
    buffer_.clear();
  }

 private:
  OutputSink& sink_;
  std::string buffer_;
};

enum class OutputFormat { kText, kJson, kHtml, kTrace };

struct WriterOptions {
  bool show_ghost = false;  // text and JSON "text": include ghost text
};

// A new writer of the format, writing into sink (which must outlive it).
std::unique_ptr<DocumentWriter> MakeWriter(OutputFormat format,
                                           const WriterOptions& options,
                                           OutputSink& sink);

// Plain text: a paragraph end ends a line; a line break ends a line too,
// except the one directly before its paragraph's end. Without show_ghost,
// ghost text and the breaks inside it are left out, and a paragraph that
// holds nothing but ghost text is left out whole.
//
// The lines are squeezed for a reader, as `cat -s` would: a document's first
// line is its first line with text (a line of only blanks counts as text),
// a run of empty lines anywhere becomes one, and the last line with text
// ends with one "\n" and nothing after it. A document without text writes
// nothing. A "\n" inside a text run ends a line like a line break does.
//
// Line ends are owed, not written, until text follows them: the writer
// keeps a count of them (never more than two), not the lines.
class TextWriter : public DocumentWriter {
 public:
  TextWriter(OutputSink& sink, bool show_ghost)
      : out_(sink), show_ghost_(show_ghost) {}
  void BeginDocument(std::string_view) override;
  void EndDocument(const DocumentOutcome& outcome) override;
  void OnProperty(const Property&) override {}
  void OnText(std::string_view utf8, bool ghost) override;
  void OnLineBreak(bool ghost) override;
  void OnParagraphEnd() override;
  // Writes what is buffered to the sink.
  void Flush() { out_.Flush(); }

 private:
  void Put(std::string_view bytes) { out_.Put(bytes); }
  // Writes a piece of one line, after the line ends owed before it.
  void PutLine(std::string_view piece);
  void OweLineEnds(int count);
  void ResetParagraph();
  void ResetDocument();

  BufferedSink out_;
  const bool show_ghost_;
  // Line ends to write before the next text: 1 ends the line, 2 leaves one
  // empty line, and more would only be squeezed to 2. Dropped while the
  // document has no text yet.
  int owed_line_ends_ = 0;
  bool wrote_in_document_ = false;
  // Line breaks of this paragraph no text has followed yet (at most 2 kept):
  // the last of them is the paragraph's own end, and all of them go if the
  // paragraph turns out to hold only ghost text.
  int pending_breaks_ = 0;
  bool wrote_in_paragraph_ = false;
  bool hid_ghost_ = false;  // ghost text left out of this paragraph
};

// Bytes kept for later in the order they came: in memory up to a limit,
// beyond it in an unnamed temporary file (OpenTemporaryFile, in $TMPDIR).
// Without a temporary file to be had, everything stays in memory rather
// than be lost.
class SpillBuffer {
 public:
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
    DrainTo([&](std::string_view piece) { write(piece); });
  }
  void Clear();

 private:
  void DrainTo(const std::function<void(std::string_view)>& write);
  size_t limit_;
  std::string memory_;  // after what the file holds
  int fd_ = -1;
  bool file_failed_ = false;
  size_t size_ = 0;
};

// The JSON and HTML forms: the document written as its events arrive. The
// runs of a paragraph are those the events give: a new run where the ghost
// mark changes; a line break inside a paragraph is a "\n" of its run, once
// text follows it in the paragraph, and the break Pages keeps at every
// paragraph's end is dropped. Properties come before the body; one that
// comes after the body has begun cannot be written in its place and is
// reported by LossMessage().
class StreamingWriter : public DocumentWriter {
 public:
  void BeginDocument(std::string_view file) override;
  void EndDocument(const DocumentOutcome& outcome) override;
  void OnProperty(const Property& property) override;
  void OnText(std::string_view utf8, bool ghost) override;
  void OnLineBreak(bool ghost) override;
  void OnParagraphEnd() override;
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

  void Put(std::string_view bytes) { out_.Put(bytes); }
  void Flush() { out_.Flush(); }
  const std::string& file() const { return file_; }

 private:
  void EnterBody();
  void Append(std::string_view utf8, bool ghost);
  void EndParagraph();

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
};

// JSON Lines: one object per document on one line, its fields written in
// the order they come: "file", "properties", "paragraphs" as they arrive,
// then "text" (kept in a SpillBuffer meanwhile) and "error".
class JsonWriter : public StreamingWriter {
 public:
  JsonWriter(OutputSink& sink, bool show_ghost,
             size_t text_memory = size_t{1} << 20);
  void OnText(std::string_view utf8, bool ghost) override;
  void OnLineBreak(bool ghost) override;
  void OnParagraphEnd() override;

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
  class SpillSink : public OutputSink {
   public:
    explicit SpillSink(SpillBuffer& spill) : spill_(spill) {}
    void Write(std::string_view bytes) override { spill_.Append(bytes); }

   private:
    SpillBuffer& spill_;
  };
  SpillBuffer text_spill_;
  SpillSink text_sink_;
  TextWriter text_;
  size_t properties_ = 0;
};

// A standalone HTML page per document: the head and the properties table
// once the properties are in (the first body event or the end), then the
// paragraphs as they come.
class HtmlWriter : public StreamingWriter {
 public:
  explicit HtmlWriter(OutputSink& sink, size_t head_memory = size_t{1} << 20);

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

#endif  // PAGES_HOSTCLI_WRITERS_H
