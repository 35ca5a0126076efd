// corpus_documents.h: the reader tests' way to a real document: index.xml
// of a corpus package (unpacked with unzip), and the tag maps the tests
// register for it.
#ifndef PAGES_XMLREADER_TESTS_CORPUS_DOCUMENTS_H
#define PAGES_XMLREADER_TESTS_CORPUS_DOCUMENTS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "pages_abi.h"

namespace pages::xml::testing {

// index.xml of the pages09 corpus package named package; "" if unzip
// cannot be run.
inline std::string IndexXml(const char* package) {
  const std::string cmd = std::string("unzip -p '") + PAGES_CORPUS_DIR +
                          "/pages09/" + package + "' index.xml";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline constexpr TagMapEntry kSf[] = {{101, "array"},    {102, "authors"},
                                      {104, "br"},       {109, "ghost-text"},
                                      {114, "metadata"}, {115, "p"},
                                      {118, "string"},   {120, "text-storage"}};
inline constexpr TagMapEntry kSl[] = {{501, "document"},
                                      {504, "publication-info"}};
inline constexpr TagMapEntry kSfa[] = {{1001, "string"}};

// The three maps with their namespaces, in the order of registration.
struct TestTagMap {
  const char* uri;
  uint32_t ns;
  const TagMapEntry* map;
  uint32_t count;
};
inline constexpr TestTagMap kTestTagMaps[] = {
    {"http://developer.apple.com/namespaces/sf", 300, kSf, 8},
    {"http://developer.apple.com/namespaces/sl", 500, kSl, 2},
    {"http://developer.apple.com/namespaces/sfa", 100, kSfa, 1},
};

}  // namespace pages::xml::testing

#endif  // PAGES_XMLREADER_TESTS_CORPUS_DOCUMENTS_H
