// output_sink.h: where a writer's bytes go.
#ifndef PAGES_HOST_OUTPUT_SINK_H
#define PAGES_HOST_OUTPUT_SINK_H

#include <cstdint>
#include <string>
#include <string_view>

namespace pages::host {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Write(std::string_view bytes) = 0;
  // The length bytes of the file fd from offset on, written as Write would
  // write them, where the sink can do so without their passing through
  // memory (a descriptor of its own that the kernel copies into). Answers
  // how many it took, from the first: 0 when it cannot, and the caller then
  // reads what is left and hands it to Write. A sink that has failed takes
  // everything, as its Write would drop it.
  virtual uint64_t WriteFileRange(int /*fd*/, uint64_t /*offset*/,
                                  uint64_t /*length*/) {
    return 0;
  }
};

// Collects everything in memory; for tests and for small pieces.
class StringSink : public OutputSink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

}  // namespace pages::host

#endif  // PAGES_HOST_OUTPUT_SINK_H
