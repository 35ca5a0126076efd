// html_writer.cc: the standalone HTML page form.
#include "host/writers.h"

namespace pages::host {

namespace {

// The base name of a path, for the page title when the document has none.
std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are already gone here, so "docs/a.pages/" gives "a.pages". For "/" alone the
  // result is empty.
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const char kHtmlStyle[] =
    "body{font-family:Georgia,'DejaVu Serif',serif;max-width:42em;margin:2em auto;padding:0 1em;line-height:1.45;color:#111;background:#fff}\n"
    "table.properties{border-collapse:collapse;margin:0 0 2em;font-family:'DejaVu Sans',Arial,sans-serif;font-size:90%}\n"
    "table.properties caption{text-align:left;font-weight:bold;padding-bottom:.3em}\n"
    "table.properties th,table.properties td{border:1px solid #bbb;padding:.25em .7em;text-align:left;vertical-align:top}\n"
    "table.properties th{background:#eee;font-weight:normal}\n"
    ".ghost{color:#999;font-style:italic}\n"
    "p.error{color:#a00;font-family:'DejaVu Sans',Arial,sans-serif;border-top:1px solid #a00;padding-top:.5em}\n";

// What reading order adds: the parts around the body set apart, and the
// tables ruled.
const char kReadingOrderStyle[] =
    "header,footer,aside{font-size:90%;color:#444;margin:1em 0}\n"
    "header{border-bottom:1px solid #ccc}\n"
    "footer,aside.footnote{border-top:1px solid #ccc}\n"
    "aside.floating{border:1px solid #ccc;padding:0 .7em}\n"
    "aside.comment{background:#fff8d0;border-left:3px solid #d8b800;padding:0 .7em}\n"
    "table.cells{border-collapse:collapse;margin:1em 0}\n"
    "table.cells td{border:1px solid #bbb;padding:.25em .5em;vertical-align:top}\n"
    "table.cells td p{margin:0}\n";

}  // namespace

// The three buffers each get the full head_memory; it is not divided among them.
HtmlWriter::HtmlWriter(OutputSink& sink, size_t head_memory, bool reading_order)
    : StreamingWriter(sink),
      reading_order_(reading_order),
      authors_(head_memory),
      metas_(head_memory),
      rows_(head_memory) {}

// Resets all state kept per document, so one writer can serve several in turn. wrote_ is a stack:
// one entry for the current part and one more for each open cell, telling whether content was
// written there. It must never be empty, because its back() is read without a check.
void HtmlWriter::StartDocument() {
  wrote_.assign(1, false);
  owed_empty_ = false;
  title_.clear();
  authors_.Clear();
  metas_.Clear();
  rows_.Clear();
  any_property_ = false;
  part_element_.clear();
  floating_in_main_ = false;
  pending_element_.clear();
  pending_tag_.clear();
  pending_floating_in_main_ = false;
}

// Nothing is output here. The title, author and meta tags belong in the head and the rows in the
// body, so all are held until StartBody writes them in that order.
void HtmlWriter::WriteProperty(const Property& p) {
  any_property_ = true;
  if (!p.named && p.id == kPropertyTitle) {
    // The first title that is not empty wins; later ones still get a table row. It is stored
    // unescaped, unlike the authors, and StartBody escapes it.
    if (title_.empty()) title_ = p.value;
  } else if (!p.named && p.id == kPropertyAuthors) {
    if (!authors_.empty()) authors_.Append(", ");
    authors_.Append(HtmlEscape(p.value));
  } else {
    std::string name = PropertyLabel(p);
    // Only the meta tag is renamed; the table row below keeps the usual label.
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
  // A file name can hold bytes that are not UTF-8, while the page declares UTF-8, so the fallback
  // is sanitized before it is escaped.
  const std::string title =
      title_.empty() ? SanitizeUtf8(BaseName(file())) : title_;
  Put("<title>" + HtmlEscape(title) + "</title>\n");
  title_.clear();
  title_.shrink_to_fit();
  if (!authors_.empty()) {
    Put("<meta name=\"author\" content=\"");
    authors_.Drain(put);
    Put("\">\n");
  }
  metas_.Drain(put);
  Put("<meta name=\"generator\" content=\"pagesfilter\">\n");
  Put("<style>\n");
  Put(kHtmlStyle);
  if (reading_order_) Put(kReadingOrderStyle);
  Put("</style>\n</head>\n<body>\n");
  if (any_property_) {
    Put("<table class=\"properties\">\n<caption>Document properties</caption>\n");
    rows_.Drain(put);
    Put("</table>\n");
  }
}

// Runs before each paragraph or table. Part tags and an owed empty line are written only now, when
// content is certain to follow them.
void HtmlWriter::BeforeContent() {
  OpenPendingPart();
  if (owed_empty_) Put("<p><br></p>\n");
  owed_empty_ = false;
  wrote_.back() = true;
}

void HtmlWriter::OpenParagraph(bool) {
  BeforeContent();
  Put("<p>");
}

void HtmlWriter::OpenRun(bool ghost, bool) {
  if (ghost) Put("<span class=\"ghost\" title=\"placeholder text\">");
}

// Each newline becomes <br>, so "a\nb" goes out as "a<br>b" and "a\n" as "a<br>". Splitting comes
// before escaping, so that the <br> itself is not escaped.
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
  // An empty paragraph is an empty line of the document: it keeps its
  // height between paragraphs, as one whatever the number in a row, and
  // is left out where nothing comes before or after it.
  if (empty) {
    // A flag, not a count: text, two empty paragraphs and text give a single <p><br></p>. As the
    // first thing in a part or cell, wrote_.back() is false and nothing is owed. No </p> is
    // written, so OpenParagraph must not have run for an empty paragraph.
    owed_empty_ = wrote_.back();
    return;
  }
  Put("</p>\n");
}

void HtmlWriter::CloseFloating() {
  pending_floating_in_main_ = false;
  if (!floating_in_main_) return;
  Put("</aside>\n");
  floating_in_main_ = false;
}

// The floating aside lies inside <main>, so it has to close first. A part still pending never had
// its start tag written and is dropped without an end tag.
void HtmlWriter::ClosePart() {
  CloseFloating();
  pending_element_.clear();
  pending_tag_.clear();
  if (part_element_.empty()) return;
  Put("</" + part_element_ + ">\n");
  part_element_.clear();
}

// Keeps the bare element name in part_element_ for the end tag, since pending_tag_ may carry a
// class.
void HtmlWriter::OpenPendingPart() {
  if (!pending_element_.empty()) {
    Put(pending_tag_);
    part_element_ = pending_element_;
    pending_element_.clear();
    pending_tag_.clear();
  }
  if (pending_floating_in_main_) {
    Put("<aside class=\"floating\">\n");
    floating_in_main_ = true;
    pending_floating_in_main_ = false;
  }
}

void HtmlWriter::StartPart(Part part) {
  wrote_.assign(1, false);
  owed_empty_ = false;
  const auto begin = [&](const char* element, const char* tag) {
    // ClosePart also clears the pending fields, so it must come before they are set.
    ClosePart();
    pending_element_ = element;
    pending_tag_ = tag;
  };
  switch (part) {
    case Part::kBody:
      // The body goes on after floating objects in the same <main>.
      CloseFloating();
      if (part_element_ == "main" || pending_element_ == "main") return;
      begin("main", "<main>\n");
      return;
    case Part::kFloating:
      CloseFloating();
      // Only a <main> already written can hold the aside. If it is still pending, begin replaces
      // it with an aside of its own, and the next body part starts a new <main>.
      if (part_element_ == "main") {
        pending_floating_in_main_ = true;
      } else {
        begin("aside", "<aside class=\"floating\">\n");
      }
      return;
    case Part::kFootnote:
      begin("aside", "<aside class=\"footnote\">\n");
      return;
    case Part::kComment:
      begin("aside", "<aside class=\"comment\">\n");
      return;
    case Part::kHeader:
      begin("header", "<header>\n");
      return;
    case Part::kFooter:
      begin("footer", "<footer>\n");
      return;
    case Part::kNone:
      ClosePart();
      return;
  }
}

void HtmlWriter::StartTable(uint32_t) {
  BeforeContent();
  Put("<table class=\"cells\">\n");
}

void HtmlWriter::StartRow() { Put("<tr>"); }

// With skipped at 2, this writes two empty cells and then opens the real one. The new wrote_ entry
// makes empty lines at the start of the cell drop out, independently of the text around the table.
void HtmlWriter::StartCell(uint32_t skipped) {
  // A column skipped (spanned by another cell) keeps its place.
  std::string cells;
  for (uint32_t i = 0; i < skipped; ++i) cells += "<td></td>";
  Put(cells + "<td>");
  wrote_.push_back(false);
  owed_empty_ = false;
}

void HtmlWriter::FinishCell() {
  // The bottom entry belongs to the part and stays, even if a cell end comes without its start.
  if (wrote_.size() > 1) wrote_.pop_back();
  owed_empty_ = false;
  Put("</td>");
}

void HtmlWriter::FinishRow() { Put("</tr>\n"); }

void HtmlWriter::FinishTable() { Put("</table>\n"); }

void HtmlWriter::FinishDocument(const DocumentOutcome& outcome) {
  owed_empty_ = false;
  // Open elements are closed first, so the error paragraph stands directly in the body, after
  // whatever content was written before the failure.
  ClosePart();
  if (!outcome.ok) {
    Put("<p class=\"error\">" + HtmlEscape(SanitizeUtf8(outcome.message)) +
        "</p>\n");
  }
  Put("</body>\n</html>\n");
}

}  // namespace pages::host
