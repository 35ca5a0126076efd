// xmlreader_dump: reads an XML file through the reader service, streaming it
// from disk, and prints one line per tag and per piece of content, or with
// -q only the totals. The format's three namespaces are registered with the
// filter's own tag maps, so that its elements show the TagIds the filter
// sees.
//
//   xmlreader_dump [-q] FILE.xml
#include <cstdio>
#include <cstring>
#include <string>

#include "file_stream.h"
#include "pages_abi.h"
#include "status_table.h"
#include "tag_maps.h"
#include "text_codec.h"
#include "xml_reader_service.h"

namespace {

using pages::xmlreader::tools::FileStream;
using pages::xmlreader::tools::OpenFileStream;

void AppendUtf8(std::string* out, const uint16_t* u, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t cp = u[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (u[++i] - 0xDC00);
    pages::xmlreader::AppendUtf8(*out, cp);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quiet = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-q") == 0) {
      quiet = true;
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: xmlreader_dump [-q] FILE.xml\n");
    return 2;
  }
  FileStream stream = OpenFileStream(path);
  if (stream.file == nullptr) {
    std::perror(path);
    return 2;
  }
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  UTXMLInit(state, &stream.object);
  for (const pages::TagMap& map : pages::kTagMaps)
    UTXMLAddTagMap(state, map.uri, map.ns, map.ns, map.entries, map.count);
  unsigned long long tags = 0, units = 0;
  int16_t status = 0;
  TagInfo tag{};
  uint32_t second = 0;
  std::string text;
  for (;;) {
    status = UTXMLReadNextTag(state, &tag, &second);
    if (status == kXmlContentNext) {
      uint16_t buffer[256];
      uint32_t count = 0;
      text.clear();
      while ((status = UTXMLReadContent(state, 1, buffer, 256, &count)) == 0 &&
             count != 0) {
        units += count;
        if (!quiet) AppendUtf8(&text, buffer, count);
      }
      if (!quiet) std::printf("text \"%s\"\n", text.c_str());
      if (status != 0) break;
      continue;
    }
    if (status != 0) break;
    ++tags;
    if (!quiet) {
      std::printf("%s %u depth %u\n",
                  (tag.flags & PAGES_TAG_FLAG_END) ? "end" : "start",
                  tag.tag_id, tag.reader3);
    }
  }
  UTXMLDeInit(state);
  std::fclose(stream.file);
  std::printf("tags %llu units %llu status %d (%s)\n", tags, units, status,
              pages::xmlreader::StatusMessage(status));
  return status == kXmlEndOfData ? 0 : 1;
}
