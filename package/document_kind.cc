// document_kind.cc: see document_kind.h.
#include "document_kind.h"

#include "package_internal.h"

namespace pages::package {

namespace {
// Judges the kind of document from entry paths alone and words the sentences for kinds that cannot
// be read. The two tests open nothing, and the message functions only build strings.
constexpr std::string_view kLaterGenerationFolder = "Index/";
}  // namespace

bool IsLaterGenerationEntry(std::string_view path) {
  if (path == "Index.zip") return true;
  // The folder must stand at the package's root: "Index/Tables/a.iwa" matches, "Data/Index/a.iwa"
  // does not. A path shorter than the prefix just compares unequal.
  return path.substr(0, kLaterGenerationFolder.size()) ==
             kLaterGenerationFolder &&
         path.size() > kLaterGenerationFolder.size() && EndsWith(path, ".iwa");
}

bool IsPresentationMember(std::string_view member) {
  return EndsWith(member, "index.apxl");
}

std::string LaterGenerationDetail(const std::string& sign) {
  return "the document is of a later generation, which is not supported: no index.xml or index.apxl, but " +
         sign;
}

std::string LaterGenerationMessage() {
  return "not a Pages document of the XML generation: it is a document of the later generation, which has no index.xml (only documents of Pages '05 to '09 can be read)";
}

std::string PresentationMessage() {
  return "not a Pages document: it is a presentation (its package holds index.apxl, no index.xml)";
}

std::string OtherKindMessage(const std::string& member) {
  // An empty member gives "its XML holds no ...".
  return "not a Pages document of the XML generation: its " +
         (member.empty() ? std::string("XML") : member) +
         " holds no Pages document body (a spreadsheet or another kind of document)";
}

}  // namespace pages::package
