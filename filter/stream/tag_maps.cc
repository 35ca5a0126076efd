/*
 * Gives the XML reader its tables of element names, one for each of the sf, sl and sfa namespaces,
 * and the TagId that stands for each name. VwStreamOpen passes them to UTXMLAddTagMap right after
 * UTXMLInit, and the walks then switch on these TagIds instead of comparing names. Sizes and order
 * are checked at compile time, so an sf or sl entry put in out of order stops the build.
 */
#include "stream/tag_maps.h"

namespace pages {
namespace {

constexpr TagMapEntry kSfEntries[] = {
    {kTagSfArray, "array"},
    {kTagSfAuthors, "authors"},
    {kTagSfBr, "br"},
    {kTagSfCalcEngine, "calc-engine"},
    {kTagSfComment, "comment"},
    {kTagSfCopyright, "copyright"},
    {kTagSfFooters, "footers"},
    {kTagSfGhostText, "ghost-text"},
    {kTagSfHeaders, "headers"},
    {kTagSfKeywords, "keywords"},
    {kTagSfLayout, "layout"},
    {kTagSfMergeFieldRef, "merge-field-ref"},
    {kTagSfMetadata, "metadata"},
    {kTagSfP, "p"},
    {kTagSfProjects, "projects"},
    {kTagSfSection, "section"},
    {kTagSfString, "string"},
    {kTagSfTextBody, "text-body"},
    {kTagSfTextStorage, "text-storage"},
    {kTagSfTitle, "title"},
};

constexpr TagMapEntry kSlEntries[] = {
    {kTagSlDocument, "document"},
    {kTagSlDrawables, "drawables"},
    {kTagSlPrototype, "prototype"},
    {kTagSlPublicationInfo, "publication-info"},
    {kTagSlSectionPrototypes, "section-prototypes"},
    {kTagSlSlprintInfo, "slprint-info"},
    {kTagSlStylesheet, "stylesheet"},
    {kTagSlVersionHistory, "version-history"},
    {kTagSlWindowConfigs, "window-configs"},
};

// The name string is also in kSfEntries; the two stay apart because each table is registered under
// its own namespace.
constexpr TagMapEntry kSfaEntries[] = {
    {kTagSfaString, "string"},
};

template <std::size_t N>
constexpr uint32_t CountOf(const TagMapEntry (&)[N]) {
  return static_cast<uint32_t>(N);
}

// Names strictly ascending in byte order and TagIds ascending with them:
// the reader may look names up by bisection.
template <std::size_t N>
constexpr bool IsSorted(const TagMapEntry (&map)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    const char* a = map[i - 1].local_name;
    const char* b = map[i].local_name;
    std::size_t k = 0;
    while (a[k] != '\0' && a[k] == b[k]) ++k;
    // A name that begins the next one passes: for p and projects the scan stops at k = 1, where
    // the closing 0 is below r. Equal names meet at their closing 0 and fail, so duplicates are
    // refused too.
    if (static_cast<unsigned char>(a[k]) >= static_cast<unsigned char>(b[k]))
      return false;
    if (map[i - 1].tag_id >= map[i].tag_id) return false;
  }
  return true;
}

static_assert(CountOf(kSfEntries) == 20);
static_assert(CountOf(kSlEntries) == 9);
static_assert(CountOf(kSfaEntries) == 1);
static_assert(IsSorted(kSfEntries) && IsSorted(kSlEntries));

}  // namespace

const TagMap kTagMaps[kTagMapCount] = {
    {"http://developer.apple.com/namespaces/sf", kNamespaceSf, kSfEntries,
     CountOf(kSfEntries)},
    {"http://developer.apple.com/namespaces/sl", kNamespaceSl, kSlEntries,
     CountOf(kSlEntries)},
    {"http://developer.apple.com/namespaces/sfa", kNamespaceSfa, kSfaEntries,
     CountOf(kSfaEntries)},
};

}  // namespace pages
