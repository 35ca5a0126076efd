/*
 * Turns one document's stream of events into plain text, JSON or HTML, or its raw routine calls
 * into trace lines, and gathers the output in a buffer before it reaches the sink. JSON and HTML
 * share a state machine that opens paragraphs and runs lazily and calls format-specific hooks,
 * while plain text keeps counts of line ends it still owes. The JSON form feeds each body event to
 * an inner text writer as well, whose output waits in a spill buffer until the document ends.
 * BeginDocument has to come before the events, because it clears the state left by the previous
 * document, and EndDocument writes the tail and empties the buffer.
 */
#include "writers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "batch.h"
#include "pages_abi.h"
#include "utf16.h"

namespace pages::host {
namespace {

// Writers hand their bytes on in pieces of about this size.
constexpr size_t kFlushThreshold = 64 * 1024;

// Writes bytes to fd; answers how many were written before a failure.
size_t WriteSome(int fd, std::string_view bytes) {
  // A short count is a normal answer: SpillBuffer uses it to keep exactly the bytes that did not
  // reach the file. An interrupted write is retried, while any other error, or a write of nothing,
  // ends the loop.
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::string Hex(uint64_t v) {
  // The longest result is "0x" with 16 digits and the final zero, 19 bytes, so it fits.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string Signed(uint64_t v) {
  // Keeps the low 32 bits and reads them as signed: 0xFFFFFFFF gives "-1", whatever the upper half
  // holds.
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

// The units of a text run as a quoted string for the trace: well-formed
// pairs as characters, a surrogate without its other half as \uXXXX, so the
// trace shows exactly what was sent.
std::string TraceText(const uint16_t* units, uint16_t count) {
  std::string out = "\"";
  for (size_t i = 0; i < count; ++i) {
    const uint16_t u = units[i];
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half gives ten bits above 0x10000. For D83D DE00 that is 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600.
      cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
           (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      // The low half is used up here, so the loop must not meet it again as a lone surrogate.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      char buf[16];
      // A lone surrogate has no UTF-8 form, so it is written as an escape and skips AppendUtf8
      // below.
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp < 0x20 || cp == 0x7F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      AppendUtf8(out, cp);
    }
  }
  out += '"';
  return out;
}

// An id without a case still gets a name, which matches OnCall's default branch: an unknown call
// is traced, not dropped.
const char* RoutineName(int id) {
  switch (id) {
    case kHostRoutineControl:
      return "control";
    case kHostRoutineBreak:
      return "break";
    case kHostRoutineSectionStart:
      return "section-start";
    case kHostRoutineError:
      return "error";
    case kHostRoutineItemOpen:
      return "item-open";
    case kHostRoutineItemClose:
      return "item-close";
    case kHostRoutineCharset:
      return "charset";
    case kHostRoutineSectionCharset:
      return "section-charset";
    case kHostRoutineTextRun:
      return "text-run";
    case kHostRoutineAttribute:
      return "attribute";
    default:
      return "unknown-routine";
  }
}

}  // namespace

// A byte where no sequence is recognised becomes U+FFFD and the scan moves on by that one byte, so
// several bad bytes in a row give several marks. Each mark takes three bytes, so the result can
// outgrow the space reserved.
std::string SanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = Utf8SequenceLength(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Steps through the bytes just as SanitizeUtf8 does, so a true answer means that function would
// return them unchanged. Empty input counts as valid.
bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = Utf8SequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four digits for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended, which would
  // overwrite the bits of its neighbours in v.
  const auto b = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four digits of six: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46, which is "TWFu".
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // One byte left fills two digits, the second padded with zero bits: "M" gives 19 and 16, so
  // "TQ==".
  if (bytes.size() - i == 1) {
    const uint32_t v = b(i) << 16;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    // Two bytes left fill three digits: "Ma" gives 19, 22 and 4, so "TWE=".
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

namespace {

// The characters of a JSON string's inside, escaped, appended to out.
void AppendJsonEscaped(std::string& out, std::string_view utf8) {
  // Works byte by byte and passes bytes of 0x80 and above unchanged, so a text may be handed over
  // in pieces cut inside a character. FinishDocument depends on this when it escapes the spilled
  // text piece by piece.
  for (const char ch : utf8) {
    // As a signed char, a byte of a multi-byte character would be negative and be taken for a
    // control character below.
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
}

}  // namespace

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  AppendJsonEscaped(out, utf8);
  out += '"';
  return out;
}

// Both kinds of quote are escaped, so the result fits inside a quoted attribute value as well as
// between tags. "\n" passes through, and turning it into a tag is left to RunText.
std::string HtmlEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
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
        // Carriage return is among the characters replaced here, since tab and newline are the
        // control characters let through.
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
          out += "\xEF\xBF\xBD";  // not allowed in an HTML document
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Text

void TextWriter::Put(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushThreshold) Flush();
}

void TextWriter::Flush() {
  if (buffer_.empty()) return;
  sink_.Write(buffer_);
  buffer_.clear();
}

// Leaves owed_line_ends_ alone: the line ends owed by one paragraph are paid when a later
// paragraph brings text.
void TextWriter::ResetParagraph() {
  pending_breaks_ = 0;
  wrote_in_paragraph_ = false;
  hid_ghost_ = false;
}

void TextWriter::ResetDocument() {
  ResetParagraph();
  owed_line_ends_ = 0;
  wrote_in_document_ = false;
}

void TextWriter::OweLineEnds(int count) {
  // Two are all that can show: the end of the line and one empty line.
  owed_line_ends_ = std::min(owed_line_ends_ + count, 2);
}

// Expects a piece that is not empty and holds no "\n", as OnText cuts them. An empty piece would
// pay the owed line ends with no text to follow them.
void TextWriter::PutLine(std::string_view piece) {
  // Line ends before the document's first text would only be empty lines.
  if (wrote_in_document_) {
    for (; owed_line_ends_ > 0; --owed_line_ends_) Put("\n");
  }
  owed_line_ends_ = 0;
  Put(piece);
  wrote_in_document_ = true;
}

void TextWriter::BeginDocument(std::string_view) { ResetDocument(); }

void TextWriter::OnText(std::string_view utf8, bool ghost) {
  // Hidden ghost text leaves pending_breaks_ as it is, so breaks from before it still count for
  // visible text after it.
  if (ghost && !show_ghost_) {
    hid_ghost_ = true;
    return;
  }
  // A break is written only once something follows it in its paragraph, so
  // the one Pages keeps at every paragraph's end does not double the line.
  OweLineEnds(pending_breaks_);
  pending_breaks_ = 0;
  wrote_in_paragraph_ = true;
  // Cuts the run at each "\n" and owes a line end there. "a\n\n\nb" writes "a", owes three ends
  // held down to two, then writes "\n\n" and "b": one empty line between them.
  for (size_t start = 0;;) {
    const size_t nl = utf8.find('\n', start);
    // Without a further "\n", nl - start is a huge count, which substr cuts down to the rest of
    // the run.
    const std::string_view piece = utf8.substr(start, nl - start);
    if (!piece.empty()) PutLine(piece);
    if (nl == std::string_view::npos) break;
    OweLineEnds(1);
    start = nl + 1;
  }
}

void TextWriter::OnLineBreak(bool ghost) {
  if (ghost && !show_ghost_) return;  // part of the ghost text left out
  // Two are enough, because OweLineEnds would reduce a larger number to two anyway.
  pending_breaks_ = std::min(pending_breaks_ + 1, 2);
}

// A paragraph with no text at all still owes one line end, so it can show as an empty line. With
// one pending break max(1, 1) gives one end; with two it gives two, which leaves an empty line.
void TextWriter::OnParagraphEnd() {
  if (!wrote_in_paragraph_ && hid_ghost_) {
    ResetParagraph();  // placeholder only: nothing of the reader's shows
    return;
  }
  // The paragraph's end and its last break are one line end.
  OweLineEnds(std::max(pending_breaks_, 1));
  ResetParagraph();
}

void TextWriter::EndDocument(const DocumentOutcome&) {
  // Must come before ResetDocument, which clears the flag tested here. Line ends still owed are
  // dropped by that reset, so trailing empty lines vanish.
  if (wrote_in_document_) Put("\n");  // the last line with text, and no more
  ResetDocument();
  Flush();
}

// ---------------------------------------------------------------------------
// Spill buffer

SpillBuffer::~SpillBuffer() {
  if (fd_ >= 0) close(fd_);
}

// Keeps one rule that DrainTo relies on: the file holds the earlier bytes and memory_ the later
// ones. Once file_failed_ is set, nothing more goes to the file until Clear, as a later write
// there would put bytes ahead of those in memory.
void SpillBuffer::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  size_ += bytes.size();
  // Reaching the limit exactly still stays in memory: with a limit of 10 and 8 bytes held, 2 more
  // fit and 3 more open the file.
  if (fd_ < 0 && !file_failed_ && memory_.size() + bytes.size() > limit_) {
    fd_ = OpenTemporaryFile();
    if (fd_ < 0) {
      // Remembered so that later appends do not try to open a file each time.
      file_failed_ = true;
    } else {
      // What memory holds goes first into the file, so the order stays.
      memory_.erase(0, WriteSome(fd_, memory_));
      if (memory_.empty()) {
        memory_.shrink_to_fit();
      } else {
        // Only part of memory went out. The erase above has removed that part, so what remains
        // follows directly on the file's last byte.
        file_failed_ = true;
      }
    }
  }
  // While the file takes everything, memory holds nothing; once a write to
  // it fails, the rest stays in memory, after what the file holds.
  if (fd_ >= 0 && !file_failed_) {
    // Drops what the file took, so that after a partial write just the remainder is added to
    // memory_.
    bytes.remove_prefix(WriteSome(fd_, bytes));
    if (bytes.empty()) return;
    file_failed_ = true;
  }
  memory_.append(bytes);
}

void SpillBuffer::DrainTo(const std::function<void(std::string_view)>& write) {
  if (fd_ >= 0) {
    // Writing left the file offset at the end, so it has to go back to the start before reading.
    if (lseek(fd_, 0, SEEK_SET) == 0) {
      char buf[1 << 16];
      for (;;) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        write(std::string_view(buf, static_cast<size_t>(n)));
      }
    }
  }
  for (size_t at = 0; at < memory_.size(); at += 1 << 16)
    write(std::string_view(memory_).substr(at, 1 << 16));
  Clear();
}

// Besides emptying the buffer, this forgets an earlier file failure, so the next document may try
// a file again.
void SpillBuffer::Clear() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  file_failed_ = false;
  memory_.clear();
  memory_.shrink_to_fit();
  size_ = 0;
}

// ---------------------------------------------------------------------------
// Streaming writers: JSON and HTML

void StreamingWriter::Put(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushThreshold) Flush();
}

void StreamingWriter::Flush() {
  if (buffer_.empty()) return;
  sink_.Write(buffer_);
  buffer_.clear();
}

// run_ghost_ and pending_break_ghost_ need no reset: they are read when a run is open or breaks
// are pending, and both are set by then. The reset precedes StartDocument because that hook
// already uses file().
void StreamingWriter::BeginDocument(std::string_view file) {
  file_ = std::string(file);
  in_body_ = false;
  paragraph_open_ = false;
  run_open_ = false;
  paragraphs_ = 0;
  runs_ = 0;
  pending_breaks_ = 0;
  late_properties_ = 0;
  StartDocument();
}

void StreamingWriter::OnProperty(const Property& property) {
  if (in_body_) {
    ++late_properties_;
    return;
  }
  WriteProperty(property);
}

std::string StreamingWriter::LossMessage() const {
  if (late_properties_ == 0) return {};
  return late_properties_ == 1
             ? std::string(
                   "a property that came after the body had begun "
                   "was left out")
             : std::to_string(late_properties_) +
                   " properties that came after the body had begun were left "
                   "out";
}

// Each body event and EndDocument pass through here, so a document without any body still gets its
// opening part. After the first call properties are too late.
void StreamingWriter::EnterBody() {
  if (in_body_) return;
  in_body_ = true;
  StartBody();
}

// Opens the paragraph and the run at the first text, not before, which is how EndParagraph can
// tell an empty paragraph. Plain "a", ghost "b" and ghost "c" give two runs, "a" and "bc".
void StreamingWriter::Append(std::string_view utf8, bool ghost) {
  if (!paragraph_open_) {
    OpenParagraph(paragraphs_ == 0);
    paragraph_open_ = true;
  }
  if (run_open_ && run_ghost_ != ghost) {
    CloseRun(run_ghost_);
    run_open_ = false;
  }
  if (!run_open_) {
    // The second argument tells the format whether this is the paragraph's first run; JSON puts a
    // comma before the later ones.
    OpenRun(ghost, runs_ == 0);
    ++runs_;
    run_open_ = true;
    run_ghost_ = ghost;
  }
  RunText(utf8);
}

void StreamingWriter::OnText(std::string_view utf8, bool ghost) {
  EnterBody();
  // Breaks become "\n" only once text follows them in their paragraph.
  for (; pending_breaks_ > 0; --pending_breaks_)
    Append("\n", pending_break_ghost_);
  // Comes after the pending breaks, which carry their own ghost mark and may therefore end up in a
  // different run from this text.
  Append(utf8, ghost);
}

void StreamingWriter::OnLineBreak(bool ghost) {
  EnterBody();
  // One mark is kept for all pending breaks, so those with the other mark are written out before
  // this one is counted. At least one break stays pending, the one OnParagraphEnd may drop.
  if (pending_breaks_ > 0 && pending_break_ghost_ != ghost) {
    for (; pending_breaks_ > 0; --pending_breaks_)
      Append("\n", pending_break_ghost_);
  }
  ++pending_breaks_;
  pending_break_ghost_ = ghost;
}

// Three pending breaks write two "\n". A single one writes nothing, so a paragraph holding just
// that break is never opened and counts as empty.
void StreamingWriter::OnParagraphEnd() {
  EnterBody();
  // The last break is the paragraph's own end.
  for (int i = 1; i < pending_breaks_; ++i) Append("\n", pending_break_ghost_);
  pending_breaks_ = 0;
  EndParagraph();
}

// The run closes before its paragraph, and paragraph_open_ is passed on before it is cleared.
void StreamingWriter::EndParagraph() {
  if (run_open_) CloseRun(run_ghost_);
  CloseParagraph(!paragraph_open_, paragraphs_ == 0);
  ++paragraphs_;
  paragraph_open_ = false;
  run_open_ = false;
  runs_ = 0;
}

// Pending breaks no text has followed are dropped here. The closing part is written before Flush,
// so the sink has the complete document on return.
void StreamingWriter::EndDocument(const DocumentOutcome& outcome) {
  EnterBody();
  // A paragraph whose end never came is ended here; what it holds stays.
  if (paragraph_open_) EndParagraph();
  pending_breaks_ = 0;
  FinishDocument(outcome);
  Flush();
}

// JSON

JsonWriter::JsonWriter(OutputSink& sink, bool show_ghost, size_t text_memory)
    : StreamingWriter(sink),
      text_spill_(text_memory),
      text_sink_(text_spill_),
      text_(text_sink_, show_ghost) {}

// Both forms get the same event. Ghost text stays in the paragraphs as marked runs, whereas text_
// applies show_ghost by itself.
void JsonWriter::OnText(std::string_view utf8, bool ghost) {
  StreamingWriter::OnText(utf8, ghost);
  text_.OnText(utf8, ghost);
}

void JsonWriter::OnLineBreak(bool ghost) {
  StreamingWriter::OnLineBreak(ghost);
  text_.OnLineBreak(ghost);
}

void JsonWriter::OnParagraphEnd() {
  StreamingWriter::OnParagraphEnd();
  text_.OnParagraphEnd();
}

void JsonWriter::StartDocument() {
  properties_ = 0;
  text_spill_.Clear();
  text_.BeginDocument(file());
  // The readable name has its bad bytes replaced, because the JSON output has to be UTF-8.
  std::string head = "{\"file\":" + JsonString(SanitizeUtf8(file()));
  // A name that is not UTF-8 keeps its bytes, so that it can be opened.
  if (!IsValidUtf8(file())) {
    head += ",\"file_bytes\":\"" + Base64(file()) + "\"";
  }
  head += ",\"properties\":[";
  Put(head);
}

// A property without a name gets a JSON null, which a reader can tell from an empty name.
void JsonWriter::WriteProperty(const Property& p) {
  std::string item = properties_++ > 0 ? "," : "";
  item += "{\"id\":" + std::to_string(p.id) + ",\"name\":";
  item += p.named ? JsonString(p.name) : std::string("null");
  item += ",\"value\":" + JsonString(p.value) + "}";
  Put(item);
}

void JsonWriter::StartBody() { Put("],\"paragraphs\":["); }

void JsonWriter::OpenParagraph(bool first) {
  Put(first ? "{\"runs\":[" : ",{\"runs\":[");
}

// Leaves the JSON string open, so RunText can be called repeatedly for one run; CloseRun writes
// the closing quote.
void JsonWriter::OpenRun(bool, bool first) {
  Put(first ? "{\"text\":\"" : ",{\"text\":\"");
}

void JsonWriter::RunText(std::string_view utf8) {
  std::string escaped;
  AppendJsonEscaped(escaped, utf8);
  Put(escaped);
}

void JsonWriter::CloseRun(bool ghost) {
  Put(ghost ? "\",\"ghost\":true}" : "\",\"ghost\":false}");
}

// OpenParagraph was not called for an empty paragraph, so it is called here and the result is
// {"runs":[]}.
void JsonWriter::CloseParagraph(bool empty, bool first) {
  if (empty) OpenParagraph(first);
  Put("]}");
}

void JsonWriter::FinishDocument(const DocumentOutcome& outcome) {
  // Must come before the drain: it pushes what text_ still buffers into text_spill_. The outcome
  // passed is a blank one, since the text writer ignores it.
  text_.EndDocument(DocumentOutcome{});
  Put("],\"text\":\"");
  text_spill_.Drain([&](std::string_view piece) {
    std::string escaped;
    AppendJsonEscaped(escaped, piece);
    Put(escaped);
  });
  std::string tail = "\",\"error\":";
  tail += outcome.ok ? std::string("null")
                     : JsonString(SanitizeUtf8(outcome.message));
  // The one raw newline of the record. Those inside strings are escaped, so each document stays on
  // a single line.
  tail += "}\n";
  Put(tail);
}

// HTML

namespace {

// The base name of a path, for the page title when the document has none.
std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now, so "a/b/" gives "b"; a path of just "/" gives an empty name.
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The class names properties, ghost and error are also written by StartBody, OpenRun and
// FinishDocument, and have to change together with them.
const char kHtmlStyle[] =
    "body{font-family:Georgia,'DejaVu Serif',serif;max-width:42em;margin:2em "
    "auto;"
    "padding:0 1em;line-height:1.45;color:#111;background:#fff}\n"
    "table.properties{border-collapse:collapse;margin:0 0 2em;"
    "font-family:'DejaVu Sans',Arial,sans-serif;font-size:90%}\n"
    "table.properties "
    "caption{text-align:left;font-weight:bold;padding-bottom:.3em}\n"
    "table.properties th,table.properties td{border:1px solid "
    "#bbb;padding:.25em .7em;"
    "text-align:left;vertical-align:top}\n"
    "table.properties th{background:#eee;font-weight:normal}\n"
    ".ghost{color:#999;font-style:italic}\n"
    "p.error{color:#a00;font-family:'DejaVu Sans',Arial,sans-serif;"
    "border-top:1px solid #a00;padding-top:.5em}\n";

}  // namespace

// head_memory limits each of the three buffers separately, not their sum.
HtmlWriter::HtmlWriter(OutputSink& sink, size_t head_memory)
    : StreamingWriter(sink),
      authors_(head_memory),
      metas_(head_memory),
      rows_(head_memory) {}

// Writes nothing yet: the head needs the title and the other properties, so it waits for
// StartBody.
void HtmlWriter::StartDocument() {
  title_.clear();
  authors_.Clear();
  metas_.Clear();
  rows_.Clear();
  any_property_ = false;
}

void HtmlWriter::WriteProperty(const Property& p) {
  any_property_ = true;
  if (!p.named && p.id == kPropertyTitle) {
    // The first title that is not empty wins; a later one still gets its table row. It is kept
    // unescaped, and StartBody escapes it.
    if (title_.empty()) title_ = p.value;
  } else if (!p.named && p.id == kPropertyAuthors) {
    // The separator goes in front of every value but the first, so "A" and then "B" become "A, B".
    if (!authors_.empty()) authors_.Append(", ");
    authors_.Append(HtmlEscape(p.value));
  } else {
    std::string name = PropertyLabel(p);
    // Changes the name in the meta line alone; the table row below keeps the label.
    if (!p.named && p.id == kPropertyComment) name = "description";
    metas_.Append("<meta name=\"" + HtmlEscape(name) + "\" content=\"" +
                  HtmlEscape(p.value) + "\">\n");
  }
  rows_.Append("<tr><th>" + HtmlEscape(PropertyLabel(p)) + "</th><td>" +
               HtmlEscape(p.value) + "</td></tr>\n");
}

void HtmlWriter::StartBody() {
  const auto put = [&](std::string_view piece) { Put(piece); };
  Put("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n");
  // Without a title the file's base name serves, made valid UTF-8 first because a file name may
  // hold any bytes.
  const std::string title =
      title_.empty() ? SanitizeUtf8(BaseName(file())) : title_;
  Put("<title>" + HtmlEscape(title) + "</title>\n");
  title_.clear();
  title_.shrink_to_fit();
  if (!authors_.empty()) {
    Put("<meta name=\"author\" content=\"");
    // Already escaped in WriteProperty, so the pieces go out as they are; escaping again would
    // double every "&".
    authors_.Drain(put);
    Put("\">\n");
  }
  metas_.Drain(put);
  Put("<meta name=\"generator\" content=\"pagesfilter\">\n");
  Put("<style>\n");
  Put(kHtmlStyle);
  Put("</style>\n</head>\n<body>\n");
  if (any_property_) {
    Put("<table class=\"properties\">\n<caption>Document "
        "properties</caption>\n");
    rows_.Drain(put);
    Put("</table>\n");
  }
}

void HtmlWriter::OpenParagraph(bool) { Put("<p>"); }

void HtmlWriter::OpenRun(bool ghost, bool) {
  if (ghost) Put("<span class=\"ghost\" title=\"placeholder text\">");
}

// Splits at "\n" before escaping, because HTML would show a bare newline as a space: "a\nb"
// becomes "a<br>b".
void HtmlWriter::RunText(std::string_view utf8) {
  std::string escaped;
  size_t start = 0;
  for (size_t nl; (nl = utf8.find('\n', start)) != std::string_view::npos;
       start = nl + 1) {
    escaped += HtmlEscape(utf8.substr(start, nl - start));
    escaped += "<br>";
  }
  escaped += HtmlEscape(utf8.substr(start));
  Put(escaped);
}

void HtmlWriter::CloseRun(bool ghost) {
  if (ghost) Put("</span>");
}

void HtmlWriter::CloseParagraph(bool empty, bool) {
  // An empty paragraph is an empty line of the document: keep its height.
  Put(empty ? "<p><br></p>\n" : "</p>\n");
}

// The message goes in after the paragraphs already written, so what could be read of the document
// stays visible.
void HtmlWriter::FinishDocument(const DocumentOutcome& outcome) {
  if (!outcome.ok) {
    Put("<p class=\"error\">" + HtmlEscape(SanitizeUtf8(outcome.message)) +
        "</p>\n");
  }
  Put("</body>\n</html>\n");
}

// ---------------------------------------------------------------------------
// Trace

void TraceWriter::Put(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushThreshold) {
    sink_.Write(buffer_);
    buffer_.clear();
  }
}

void TraceWriter::BeginDocument(std::string_view file) {
  // Quoting as a JSON string escapes a newline in the file name, so the header stays on one line.
  Put("# file " + JsonString(SanitizeUtf8(file)) + "\n");
}

void TraceWriter::EndDocument(const DocumentOutcome& outcome) {
  Put(outcome.ok
          ? std::string("# end ok\n")
          : "# end error " + JsonString(SanitizeUtf8(outcome.message)) + "\n");
  sink_.Write(buffer_);
  buffer_.clear();
}

// The arguments printed, and their form, depend on the routine: counts in decimal, others in hex,
// and the second argument of the item calls as a signed 32-bit number.
void TraceWriter::OnCall(const RoutineCall& call) {
  std::string line = std::to_string(call.id) + " " + RoutineName(call.id);
  switch (call.id) {
    case kHostRoutineControl:
    case kHostRoutineError:
      line += " " + std::to_string(call.args[0]);
      break;
    case kHostRoutineBreak:
      line += " " + std::to_string(call.args[0]) + " " +
              std::to_string(call.args[1]);
      break;
    case kHostRoutineSectionStart:
      line += " " + std::to_string(call.args[0]) + " " +
              std::to_string(call.args[1]) + " " + std::to_string(call.args[2]);
      break;
    case kHostRoutineItemOpen:
      line += " " + Hex(call.args[0]) + " " + Signed(call.args[1]);
      if (call.has_variable) line += " [" + std::to_string(call.variable) + "]";
      break;
    case kHostRoutineItemClose:
      line += " " + Hex(call.args[0]) + " " + Signed(call.args[1]);
      break;
    case kHostRoutineCharset:
      line += " " + Hex(call.args[0]);
      break;
    case kHostRoutineSectionCharset:
      line += " " + Hex(call.args[0]) + " " + std::to_string(call.args[1]) +
              " " + std::to_string(call.args[2]);
      break;
    // The count is in UTF-16 units, so a surrogate pair counts as two though it shows as one
    // character. A null pointer prints null without quotes, distinct from an empty run.
    case kHostRoutineTextRun:
      line +=
          " " + std::to_string(call.count) + " " + Hex(call.args[2]) + " " +
          (call.units != nullptr ? TraceText(call.units, call.count) : "null");
      break;
    case kHostRoutineAttribute:
      line += " " + std::to_string(call.args[0]) + " " +
              std::to_string(call.args[1]) + " " +
              std::to_string(call.args[2]) + " " + std::to_string(call.args[3]);
      break;
    default:
      // With no known layout for the id, all argc arguments are printed in hex.
      for (int i = 0; i < call.argc; ++i) line += " " + Hex(call.args[i]);
      break;
  }
  // Of all the calls, break is the one whose answer is added to the line.
  if (call.id == kHostRoutineBreak)
    line += " -> " + std::to_string(call.answer);
  line += '\n';
  Put(line);
}

// The text format leaves the switch and reaches the final return, which would also serve a value
// outside the enum. For JSON, show_ghost affects the "text" field and not the paragraphs.
std::unique_ptr<DocumentWriter> MakeWriter(OutputFormat format,
                                           const WriterOptions& options,
                                           OutputSink& sink) {
  switch (format) {
    case OutputFormat::kJson:
      return std::make_unique<JsonWriter>(sink, options.show_ghost);
    case OutputFormat::kHtml:
      return std::make_unique<HtmlWriter>(sink);
    case OutputFormat::kTrace:
      return std::make_unique<TraceWriter>(sink);
    case OutputFormat::kText:
      break;
  }
  return std::make_unique<TextWriter>(sink, options.show_ghost);
}

}  // namespace pages::host
