// output_sink.h: where a writer's bytes go.
#ifndef PAGES_HOST_OUTPUT_SINK_H
#define PAGES_HOST_OUTPUT_SINK_H

#include <string>
#include <string_view>

namespace pages::host {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// Collects everything in memory; for tests and for small pieces.
class StringSink : public OutputSink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

}  // namespace pages::host

#endif  // PAGES_HOST_OUTPUT_SINK_H
