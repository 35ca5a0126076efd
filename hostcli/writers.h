// writers.h: the output formats of pagesfilter. Each writer takes one
// document at a time: BeginDocument, then the events (or, for the trace,
// the raw calls) as they arrive, then EndDocument.
//
// Text and trace write as they go, through a small buffer, so memory stays
// bounded whatever the size of the document. JSON and HTML hold one
// document's model until its end.
#ifndef PAGES_HOSTCLI_WRITERS_H
#define PAGES_HOSTCLI_WRITERS_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "events.h"
#include "output_sink.h"
#include "routine_call.h"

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
  void OnCall(const RoutineCall&) override {}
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
      : sink_(sink), show_ghost_(show_ghost) {}
  void BeginDocument(std::string_view) override;
  void EndDocument(const DocumentOutcome& outcome) override;
  void OnProperty(const Property&) override {}
  void OnText(std::string_view utf8, bool ghost) override;
  void OnLineBreak(bool ghost) override;
  void OnParagraphEnd() override;
  // Writes what is buffered to the sink.
  void Flush();

 private:
  void Put(std::string_view bytes);
  // Writes a piece of one line, after the line ends owed before it.
  void PutLine(std::string_view piece);
  void OweLineEnds(int count);
  void ResetParagraph();
  void ResetDocument();

  OutputSink& sink_;
  const bool show_ghost_;
  std::string buffer_;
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

// A run of one paragraph: text (line breaks are "\n" in it) and whether it
// is ghost text.
struct Run {
  std::string text;
  bool ghost = false;
};

// One document as JSON and HTML need it.
struct DocumentModel {
  std::string file;
  std::vector<Property> properties;
  std::vector<std::vector<Run>> paragraphs;
  std::string text;  // as the text writer writes it
};

// Builds a DocumentModel from the events.
class ModelBuilder : public DocumentConsumer {
 public:
  explicit ModelBuilder(bool show_ghost);
  void Begin(std::string_view file);
  void OnProperty(const Property& property) override;
  void OnText(std::string_view utf8, bool ghost) override;
  void OnLineBreak(bool ghost) override;
  void OnParagraphEnd() override;
  // Ends the document and hands its model over.
  DocumentModel Take();

 private:
  void Append(std::string_view utf8, bool ghost);

  DocumentModel model_;
  std::vector<Run> paragraph_;
  int pending_breaks_ = 0;
  bool pending_break_ghost_ = false;
  StringSink text_sink_;
  TextWriter text_;
};

// A writer that gathers one document's model and writes it whole at its
// end: the JSON and HTML forms.
class ModelWriter : public DocumentWriter {
 public:
  void BeginDocument(std::string_view file) override { builder_.Begin(file); }
  void OnProperty(const Property& p) override { builder_.OnProperty(p); }
  void OnText(std::string_view t, bool g) override { builder_.OnText(t, g); }
  void OnLineBreak(bool g) override { builder_.OnLineBreak(g); }
  void OnParagraphEnd() override { builder_.OnParagraphEnd(); }

 protected:
  ModelWriter(OutputSink& sink, bool show_ghost)
      : sink_(sink), builder_(show_ghost) {}

  OutputSink& sink_;
  ModelBuilder builder_;
};

// JSON Lines: one object per document on one line.
class JsonWriter : public ModelWriter {
 public:
  JsonWriter(OutputSink& sink, bool show_ghost)
      : ModelWriter(sink, show_ghost) {}
  void EndDocument(const DocumentOutcome& outcome) override;
};

// A standalone HTML page per document.
class HtmlWriter : public ModelWriter {
 public:
  explicit HtmlWriter(OutputSink& sink) : ModelWriter(sink, true) {}
  void EndDocument(const DocumentOutcome& outcome) override;
};

// Every host routine call, one per line, between a "# file" and a "# end"
// line.
class TraceWriter : public DocumentWriter {
 public:
  explicit TraceWriter(OutputSink& sink) : sink_(sink) {}
  bool WantsCalls() const override { return true; }
  void BeginDocument(std::string_view file) override;
  void EndDocument(const DocumentOutcome& outcome) override;
  void OnCall(const RoutineCall& call) override;
  void OnProperty(const Property&) override {}
  void OnText(std::string_view, bool) override {}
  void OnLineBreak(bool) override {}
  void OnParagraphEnd() override {}

 private:
  void Put(std::string_view bytes);
  OutputSink& sink_;
  std::string buffer_;
};

// Escaping helpers, also used by the tests.
// Valid UTF-8 of bytes: each byte that is not part of a well-formed sequence
// becomes U+FFFD (file names need not be UTF-8).
std::string SanitizeUtf8(std::string_view bytes);
// Whether bytes are well-formed UTF-8 throughout.
bool IsValidUtf8(std::string_view bytes);
// The standard base64 form of bytes, with "=" padding.
std::string Base64(std::string_view bytes);
// A JSON string literal with its quotes.
std::string JsonString(std::string_view utf8);
// Text for HTML content and attribute values: & < > " ' escaped, control
// characters other than tab and newline replaced by U+FFFD.
std::string HtmlEscape(std::string_view utf8);

}  // namespace pages::host

#endif  // PAGES_HOSTCLI_WRITERS_H
