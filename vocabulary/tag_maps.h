// tag_maps.h: the element names of the served format and the TagIds under
// which the XML reader reports them: the document's vocabulary, one copy for
// the filter and for the reader's tools, tests, fuzz target and benchmark.
//
// Three namespaces are registered, each under a namespace number that the
// reader receives twice: sf (300), sl (500) and sfa (100). Elements that no
// map lists are reported under a TagId that none of these constants takes.
#ifndef PAGES_VOCABULARY_TAG_MAPS_H
#define PAGES_VOCABULARY_TAG_MAPS_H

#include <cstdint>

#include "pages_abi.h"

namespace pages {

// TagIds of the sf namespace. There is no 103.
inline constexpr uint32_t kTagSfArray = 101;
inline constexpr uint32_t kTagSfAuthors = 102;
inline constexpr uint32_t kTagSfBr = 104;
inline constexpr uint32_t kTagSfCalcEngine = 105;
inline constexpr uint32_t kTagSfComment = 106;
inline constexpr uint32_t kTagSfCopyright = 107;
inline constexpr uint32_t kTagSfFooters = 108;
inline constexpr uint32_t kTagSfGhostText = 109;
inline constexpr uint32_t kTagSfHeaders = 110;
inline constexpr uint32_t kTagSfKeywords = 111;
inline constexpr uint32_t kTagSfLayout = 112;
inline constexpr uint32_t kTagSfMergeFieldRef = 113;
inline constexpr uint32_t kTagSfMetadata = 114;
inline constexpr uint32_t kTagSfP = 115;
inline constexpr uint32_t kTagSfProjects = 116;
inline constexpr uint32_t kTagSfSection = 117;
inline constexpr uint32_t kTagSfString = 118;
inline constexpr uint32_t kTagSfTextBody = 119;
inline constexpr uint32_t kTagSfTextStorage = 120;
inline constexpr uint32_t kTagSfTitle = 121;

// Elements the body text reader needs beyond the twenty above, numbered
// after them so that those keep their TagIds.
// A line break that Pages writes for Shift-Return; it is a break like br.
inline constexpr uint32_t kTagSfLnbr = 122;
// A tab character, stored as an empty element rather than as text.
inline constexpr uint32_t kTagSfTab = 123;
// Placeholder text of templates, written in this form as often as
// ghost-text itself.
inline constexpr uint32_t kTagSfGhostTextRef = 124;
// Table cells whose text is an attribute: a text cell (sfa:s), the longer
// form of a text cell (sfa:string) and a number cell (sf:v).
inline constexpr uint32_t kTagSfCt = 125;
inline constexpr uint32_t kTagSfCellText = 126;
inline constexpr uint32_t kTagSfN = 127;
// What reading order needs: the places that stand apart from the body
// (comments, anchored objects, headers, footers, footnotes), the marks
// that say where they belong (references, page starts), table grids with
// their cells (text, number, formula with its result, date, empty and
// spanned), and fields that show a stored value.
inline constexpr uint32_t kTagSfAnnotation = 128;
inline constexpr uint32_t kTagSfAttachment = 129;
inline constexpr uint32_t kTagSfAttachmentRef = 130;
inline constexpr uint32_t kTagSfContainerHint = 131;
inline constexpr uint32_t kTagSfD = 132;
inline constexpr uint32_t kTagSfDatasource = 133;
inline constexpr uint32_t kTagSfF = 134;
inline constexpr uint32_t kTagSfFooter = 135;
inline constexpr uint32_t kTagSfFootnote = 136;
inline constexpr uint32_t kTagSfFootnoteMark = 137;
inline constexpr uint32_t kTagSfFootnotes = 138;
inline constexpr uint32_t kTagSfG = 139;
inline constexpr uint32_t kTagSfGrid = 140;
inline constexpr uint32_t kTagSfHeader = 141;
inline constexpr uint32_t kTagSfPageCount = 142;
inline constexpr uint32_t kTagSfPageNumber = 143;
inline constexpr uint32_t kTagSfRn = 144;
inline constexpr uint32_t kTagSfS = 145;
inline constexpr uint32_t kTagSfT = 146;
inline constexpr uint32_t kTagSfTocPagenum = 147;
// Where a floating object stands on its page.
inline constexpr uint32_t kTagSfPosition = 148;
// The objects that stand on a page by themselves.
inline constexpr uint32_t kTagSfDrawableShape = 149;
inline constexpr uint32_t kTagSfMedia = 150;
inline constexpr uint32_t kTagSfTabularInfo = 151;
inline constexpr uint32_t kTagSfGroup = 152;
inline constexpr uint32_t kTagSfChartInfo = 153;
// What names a date cell's format, in the stylesheet.
inline constexpr uint32_t kTagSfStyles = 154;
inline constexpr uint32_t kTagSfAnonStyles = 155;
inline constexpr uint32_t kTagSfPropertyMap = 156;
inline constexpr uint32_t kTagSfCellStyle = 157;
inline constexpr uint32_t kTagSfDateTimeFormatProperty = 158;
inline constexpr uint32_t kTagSfDateFormat = 159;
inline constexpr uint32_t kTagSfDateFormatRef = 160;
// What names a number cell's format, within the cell.
inline constexpr uint32_t kTagSfCf = 161;
inline constexpr uint32_t kTagSfCfRef = 162;
inline constexpr uint32_t kTagSfNumberFormat = 163;
// What says how many cells a grid's rows and columns store.
inline constexpr uint32_t kTagSfColumns = 164;
inline constexpr uint32_t kTagSfRows = 165;
inline constexpr uint32_t kTagSfGridColumn = 166;
inline constexpr uint32_t kTagSfGridRow = 167;
// What gives a paragraph its list label, in the stylesheet.
inline constexpr uint32_t kTagSfParagraphstyle = 168;
inline constexpr uint32_t kTagSfListStyleProperty = 169;  // listStyle
inline constexpr uint32_t kTagSfListstyle = 170;
inline constexpr uint32_t kTagSfListstyleRef = 171;
inline constexpr uint32_t kTagSfNull = 172;
inline constexpr uint32_t kTagSfListLabelTypes = 173;
inline constexpr uint32_t kTagSfMutableArray = 174;
inline constexpr uint32_t kTagSfListLabelTypeinfo = 175;
inline constexpr uint32_t kTagSfListLabelTypeinfoRef = 176;
inline constexpr uint32_t kTagSfTextLabel = 177;
// The number a paragraph style's list starts again from.
inline constexpr uint32_t kTagSfFirstTopicNumber = 178;
inline constexpr uint32_t kTagSfNumber = 179;
inline constexpr uint32_t kTagSfDecimalNumber = 180;
// Which headers and footers a section's pages draw, in the stylesheet.
inline constexpr uint32_t kTagSfSectionstyle = 181;
inline constexpr uint32_t kTagSfFirstPageDifferent = 182;
inline constexpr uint32_t kTagSfLeftRightPagesDifferent = 183;
inline constexpr uint32_t kTagSfOddPageMaster = 184;
inline constexpr uint32_t kTagSfEvenPageMaster = 185;
inline constexpr uint32_t kTagSfFirstPageMaster = 186;
inline constexpr uint32_t kTagSfPagemaster = 187;

// TagIds of the sl namespace.
inline constexpr uint32_t kTagSlDocument = 501;
inline constexpr uint32_t kTagSlDrawables = 502;
inline constexpr uint32_t kTagSlPrototype = 503;
inline constexpr uint32_t kTagSlPublicationInfo = 504;
inline constexpr uint32_t kTagSlSectionPrototypes = 505;
inline constexpr uint32_t kTagSlSlprintInfo = 506;
inline constexpr uint32_t kTagSlStylesheet = 507;
inline constexpr uint32_t kTagSlVersionHistory = 508;
inline constexpr uint32_t kTagSlWindowConfigs = 509;
// Added later, numbered after the first nine: a reference manager's
// records (on no page), the master objects of sections and the objects
// floating on one page.
inline constexpr uint32_t kTagSlCitationCollection = 510;
inline constexpr uint32_t kTagSlMastersGroup = 511;
inline constexpr uint32_t kTagSlPageGroup = 512;

// TagId of the sfa namespace.
inline constexpr uint32_t kTagSfaString = 1001;

// Namespace numbers; kNamespaceSfa is also what names the sfa:string
// attribute in UTXMLGetAttribute.
inline constexpr uint32_t kNamespaceSf = 300;
inline constexpr uint32_t kNamespaceSl = 500;
inline constexpr uint32_t kNamespaceSfa = 100;

// One map as it is registered: the namespace URI that documents declare,
// its number, and its entries in ascending byte order of the local names.
struct TagMap {
  const char* uri;
  uint32_t ns;
  const TagMapEntry* entries;
  uint32_t count;
};

// The three maps in the order of registration: sf, sl, sfa.
inline constexpr int kTagMapCount = 3;
extern const TagMap kTagMaps[kTagMapCount];

}  // namespace pages

#endif  // PAGES_VOCABULARY_TAG_MAPS_H
