// writers.cc: the writer of each output format.
#include "host/writers.h"

namespace pages::host {

std::unique_ptr<DocumentWriter> MakeWriter(OutputFormat format,
                                           const WriterOptions& options,
                                           OutputSink& sink) {
  switch (format) {
    case OutputFormat::kJson:
      return std::make_unique<JsonWriter>(sink, options.show_ghost);
    case OutputFormat::kHtml:
      return std::make_unique<HtmlWriter>(sink, size_t{1} << 20,
                                          options.reading_order);
    case OutputFormat::kTrace:
      return std::make_unique<TraceWriter>(sink);
    case OutputFormat::kText:
      break;
  }
  return std::make_unique<TextWriter>(sink, options.show_ghost);
}

}  // namespace pages::host
