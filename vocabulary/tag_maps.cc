/*
 * Ties the XML element names of three namespaces to the TagIds declared in the header and exposes
 * them as kTagMaps, the array that callers walk to register each map with the reader. The entry
 * arrays stay private to this unit and are reached through the pointers and counts in kTagMaps.
 * Everything is constant data, so there is nothing to initialise or free. The constexpr helpers
 * run only inside static_asserts and for the counts, so a misplaced name or a reused TagId stops
 * the build rather than misleading a lookup at run time.
 */
#include "tag_maps.h"

namespace pages {
namespace {

// A new entry goes where its name sorts by byte, not where its TagId would fall. Capitals and the
// hyphen sort before small letters: list-label-typeinfo-ref precedes listLabelTypes because '-' is
// 0x2D and 'L' is 0x4C, and listStyle precedes liststyle.
constexpr TagMapEntry kSfEntries[] = {
    {kTagSfDateTimeFormatProperty, "SFTCellStylePropertyDateTimeFormat"},
    {kTagSfAnnotation, "annotation"},
    {kTagSfAnonStyles, "anon-styles"},
    {kTagSfArray, "array"},
    {kTagSfAttachment, "attachment"},
    {kTagSfAttachmentRef, "attachment-ref"},
    {kTagSfAuthors, "authors"},
    {kTagSfBr, "br"},
    {kTagSfCalcEngine, "calc-engine"},
    {kTagSfCellStyle, "cell-style"},
    {kTagSfCellText, "cell-text"},
    {kTagSfCf, "cf"},
    {kTagSfCfRef, "cf-ref"},
    {kTagSfChartInfo, "chart-info"},
    {kTagSfColumns, "columns"},
    {kTagSfComment, "comment"},
    {kTagSfContainerHint, "container-hint"},
    {kTagSfCopyright, "copyright"},
    {kTagSfCt, "ct"},
    {kTagSfD, "d"},
    {kTagSfDatasource, "datasource"},
    {kTagSfDateFormat, "date-format"},
    {kTagSfDateFormatRef, "date-format-ref"},
    {kTagSfDecimalNumber, "decimal-number"},
    {kTagSfDrawableShape, "drawable-shape"},
    {kTagSfEvenPageMaster, "evenPageMaster"},
    {kTagSfF, "f"},
    {kTagSfFirstPageMaster, "firstPageMaster"},
    {kTagSfFirstTopicNumber, "firstTopicNumber"},
    {kTagSfFooter, "footer"},
    {kTagSfFooters, "footers"},
    {kTagSfFootnote, "footnote"},
    {kTagSfFootnoteMark, "footnote-mark"},
    {kTagSfFootnotes, "footnotes"},
    {kTagSfG, "g"},
    {kTagSfGhostText, "ghost-text"},
    {kTagSfGhostTextRef, "ghost-text-ref"},
    {kTagSfGrid, "grid"},
    {kTagSfGridColumn, "grid-column"},
    {kTagSfGridRow, "grid-row"},
    {kTagSfGroup, "group"},
    {kTagSfHeader, "header"},
    {kTagSfHeaders, "headers"},
    {kTagSfKeywords, "keywords"},
    {kTagSfLayout, "layout"},
    {kTagSfListLabelTypeinfo, "list-label-typeinfo"},
    {kTagSfListLabelTypeinfoRef, "list-label-typeinfo-ref"},
    {kTagSfListLabelTypes, "listLabelTypes"},
    {kTagSfListStyleProperty, "listStyle"},
    {kTagSfListstyle, "liststyle"},
    {kTagSfListstyleRef, "liststyle-ref"},
    {kTagSfLnbr, "lnbr"},
    {kTagSfMedia, "media"},
    {kTagSfMergeFieldRef, "merge-field-ref"},
    {kTagSfMetadata, "metadata"},
    {kTagSfMutableArray, "mutable-array"},
    {kTagSfN, "n"},
    {kTagSfNull, "null"},
    {kTagSfNumber, "number"},
    {kTagSfNumberFormat, "number-format"},
    {kTagSfOddPageMaster, "oddPageMaster"},
    {kTagSfP, "p"},
    {kTagSfPageCount, "page-count"},
    {kTagSfPageNumber, "page-number"},
    {kTagSfFirstPageDifferent, "pageMasterFirstPageDifferent"},
    {kTagSfLeftRightPagesDifferent, "pageMasterLeftRightPagesDifferent"},
    {kTagSfPagemaster, "pagemaster"},
    {kTagSfParagraphstyle, "paragraphstyle"},
    {kTagSfPosition, "position"},
    {kTagSfProjects, "projects"},
    {kTagSfPropertyMap, "property-map"},
    {kTagSfRn, "rn"},
    {kTagSfRows, "rows"},
    {kTagSfS, "s"},
    {kTagSfSection, "section"},
    {kTagSfSectionstyle, "sectionstyle"},
    {kTagSfString, "string"},
    {kTagSfStyles, "styles"},
    {kTagSfT, "t"},
    {kTagSfTab, "tab"},
    {kTagSfTabularInfo, "tabular-info"},
    {kTagSfTextBody, "text-body"},
    {kTagSfTextLabel, "text-label"},
    {kTagSfTextStorage, "text-storage"},
    {kTagSfTitle, "title"},
    {kTagSfTocPagenum, "toc-pagenum"},
};

constexpr TagMapEntry kSlEntries[] = {
    {kTagSlCitationCollection, "citation-collection"},
    {kTagSlDocument, "document"},
    {kTagSlDrawables, "drawables"},
    {kTagSlMastersGroup, "masters-group"},
    {kTagSlPageGroup, "page-group"},
    {kTagSlPrototype, "prototype"},
    {kTagSlPublicationInfo, "publication-info"},
    {kTagSlSectionPrototypes, "section-prototypes"},
    {kTagSlSlprintInfo, "slprint-info"},
    {kTagSlStylesheet, "stylesheet"},
    {kTagSlVersionHistory, "version-history"},
    {kTagSlWindowConfigs, "window-configs"},
};

// The local name string is also in the sf map, under TagId 118; here it gives 1001, so a name
// identifies an element only together with its namespace.
constexpr TagMapEntry kSfaEntries[] = {
    {kTagSfaString, "string"},
};

// Taking the array by reference keeps its length in the type; a plain pointer parameter would lose
// it.
template <std::size_t N>
constexpr uint32_t CountOf(const TagMapEntry (&)[N]) {
  return static_cast<uint32_t>(N);
}

// Names strictly ascending in byte order: the reader may look names up by
// bisection.
template <std::size_t N>
constexpr bool IsSorted(const TagMapEntry (&map)[N]) {
  // Comparing neighbours is enough, since the order is transitive. A map of one entry passes
  // without a comparison.
  for (std::size_t i = 1; i < N; ++i) {
    const char* a = map[i - 1].local_name;
    const char* b = map[i].local_name;
    std::size_t k = 0;
    while (a[k] != '\0' && a[k] == b[k]) ++k;
    // k now stands at the first difference or at the end of a. A prefix passes, as cf before
    // cf-ref compares 0 with '-'; a duplicate name compares 0 with 0 and fails. The casts keep
    // bytes from 0x80 up above ASCII where char is signed.
    if (static_cast<unsigned char>(a[k]) >= static_cast<unsigned char>(b[k]))
      return false;
  }
  return true;
}

// TagIds below first ascend with the names; those from first on come
// after all of them, each once. The sf map's twenty first names keep the
// numbers they always had, and the names added later take new ones.
template <std::size_t N>
constexpr bool NumberedInOrder(const TagMapEntry (&map)[N], uint32_t first) {
  uint32_t last_old = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const uint32_t id = map[i].tag_id;
    // Only the older ids must rise with the names. In the sf map 158, 128 and 155 pass by
    // unchecked, then array sets last_old to 101 and authors, at 102, is accepted.
    if (id < first) {
      if (id <= last_old) return false;
      last_old = id;
    }
    // Newer ids may stand in any order, so a repeat is found only by comparing with every earlier
    // entry.
    for (std::size_t k = 0; k < i; ++k)
      if (map[k].tag_id == id) return false;
  }
  for (std::size_t i = 0; i < N; ++i)
    if (map[i].tag_id >= first && map[i].tag_id <= last_old) return false;
  return true;
}

// The counts are written out so that adding or dropping an entry has to be confirmed here.
static_assert(CountOf(kSfEntries) == 86);
static_assert(CountOf(kSlEntries) == 12);
static_assert(CountOf(kSfaEntries) == 1);
static_assert(IsSorted(kSfEntries) && IsSorted(kSlEntries));
static_assert(NumberedInOrder(kSfEntries, kTagSfLnbr));
// The boundary is 510: citation-collection comes first by name yet is exempt from the order, while
// document to window-configs must climb from 501 to 509.
static_assert(NumberedInOrder(kSlEntries, kTagSlCitationCollection));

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
