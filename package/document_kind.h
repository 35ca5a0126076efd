// document_kind.h: what a package's members tell of the kind of document
// it holds, when it is not a Pages document of the XML generation. Decided
// here, for zip packages and bundles alike, and worded here, for the
// package layer's failures and for what the host tells a person.
#ifndef PAGES_PACKAGE_DOCUMENT_KIND_H
#define PAGES_PACKAGE_DOCUMENT_KIND_H

#include <string>
#include <string_view>

namespace pages::package {

// Whether the entry at path (from the package's root, '/' between folders)
// marks a document of the later generation: Index.zip, or a .iwa file in
// the Index folder.
bool IsLaterGenerationEntry(std::string_view path);

// Whether the member the filter opened is a presentation's (index.apxl).
bool IsPresentationMember(std::string_view member);

// The package layer's detail of a later generation's document: sign is the
// entry that showed it.
std::string LaterGenerationDetail(const std::string& sign);

// What the host tells a person, one sentence each: a document of the later
// generation; a presentation; a document whose XML member (empty when not
// known) holds no Pages document body.
std::string LaterGenerationMessage();
std::string PresentationMessage();
std::string OtherKindMessage(const std::string& member);

}  // namespace pages::package

#endif  // PAGES_PACKAGE_DOCUMENT_KIND_H
