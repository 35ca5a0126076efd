// writers.cc: the writer of each output format.
#include "host/writers.h"

#include <algorithm>

namespace pages::host {

void BufferedSink::Grow(size_t size) {
  if (capacity_ >= size) return;
  const size_t capacity =
      std::min(kCapacity, std::max({size, 2 * capacity_, size_t{4096}}));
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void BufferedSink::PutSlow(std::string_view bytes) {
  if (bytes.empty()) return;
  // A piece that is a flush's worth on its own goes on as it is, after
  // what is buffered, rather than be copied through the buffer.
  if (bytes.size() >= kFlushThreshold) {
    Flush();
    sink_.Write(bytes);
    return;
  }
  Grow(size_ + bytes.size());
  Put(bytes);
}

void BufferedSink::PutJsonEscaped(std::string_view utf8) {
  while (!utf8.empty()) {
    // As much as surely fits in what is free once the buffer is whole: at
    // least (kCapacity - kFlushThreshold - slack) / growth bytes, as what
    // is buffered stays below kFlushThreshold.
    Grow(std::min(kCapacity,
                  size_ + kJsonEscapeGrowth * utf8.size() + kJsonEscapeSlack));
    const size_t fits =
        (capacity_ - size_ - kJsonEscapeSlack) / kJsonEscapeGrowth;
    const std::string_view piece = utf8.substr(0, fits);
    char* const at = data_.get() + size_;
    size_ += static_cast<size_t>(WriteJsonEscaped(at, piece) - at);
    utf8.remove_prefix(piece.size());
    if (size_ >= kFlushThreshold) Flush();
  }
}

void BufferedSink::PutSpill(SpillBuffer& spill) {
  if (spill.spilled()) Flush();
  spill.Drain(sink_, [&](std::string_view piece) { Put(piece); });
}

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
