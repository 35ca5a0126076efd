// output_names.cc: the names of the files of --output-dir.
#include "cli/output_names.h"

#include <string_view>

namespace pages::cli {

// Text, and any value outside the cases, ends up at the final return.
const char* Extension(host::OutputFormat format) {
  switch (format) {
    case host::OutputFormat::kJson:
      return ".json";
    case host::OutputFormat::kHtml:
      return ".html";
    case host::OutputFormat::kTrace:
      return ".trace";
    case host::OutputFormat::kText:
      break;
  }
  return ".txt";
}

// Given a/Plan.pages, b/Plan.pages and c/Plan-2.pages in turn, returns Plan.txt, Plan-2.txt and
// Plan-2-2.txt. The result depends on the order of calls.
std::string OutputNames::Assign(const host::InputEntry& entry) {
  std::string base;
  if (entry.kind == host::InputEntry::Kind::kStandardInput) {
    base = "stdin";
  } else {
    std::string_view p = entry.path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const size_t slash = p.rfind('/');
    if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
    base = std::string(p);
    // Six is the length of ".pages".
    if (host::HasDocumentSuffix(base)) base.resize(base.size() - 6);
  }
  // Catches what cannot serve as a name, such as an empty path or "/".
  if (base.empty() || base == "." || base == ".." ||
      base.find('/') != std::string::npos)
    base = "document";
  for (unsigned n = 1;; ++n) {
    const std::string tail =
        (n == 1 ? std::string() : "-" + std::to_string(n)) + extension_;
    std::string name = base;
    // A file name has at most 255 bytes; cut the base, not in a character.
    if (name.size() + tail.size() > 255) {
      // With the tail "-2.txt" the base keeps 249 bytes.
      name.resize(255 - tail.size());
      // Drops trailing UTF-8 continuation bytes, then the lead byte they belonged to, so no
      // partial character stays; a whole multibyte character at the cut goes too.
      while (!name.empty() &&
             (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
        name.pop_back();
      if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0)
        name.pop_back();
    }
    name += tail;
    if (used_.insert(name).second) return name;
  }
}

}  // namespace pages::cli
