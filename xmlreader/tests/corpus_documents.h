// corpus_documents.h: the reader tests' way to a real document: index.xml
// of a corpus package (unpacked with unzip). The tests read it with the
// filter's own tag maps (tag_maps.h) registered.
#ifndef PAGES_XMLREADER_TESTS_CORPUS_DOCUMENTS_H
#define PAGES_XMLREADER_TESTS_CORPUS_DOCUMENTS_H

#include <cstdio>
#include <string>

namespace pages::xmlreader::testing {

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

}  // namespace pages::xmlreader::testing

#endif  // PAGES_XMLREADER_TESTS_CORPUS_DOCUMENTS_H
