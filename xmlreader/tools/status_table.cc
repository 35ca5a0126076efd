// status_table.cc: the one table of the reader service's statuses.
#include "status_table.h"

#include "xml_status.h"

namespace pages::xmlreader {

// Maps each reader status to its constant's spelling and a readable message, and looks messages up
// by status. The rows are constant data that the lookup walks from the top, so nothing has to be
// set up before a call. Each row is filled by position as status, name, message; the last two are
// both strings, so swapping them would still compile and print the wrong one.
const StatusEntry kStatusTable[] = {
    {kXmlOk, "kXmlOk", "success"},
    {kXmlContentNext, "kXmlContentNext", "character content comes next"},
    {kXmlEndOfData, "kXmlEndOfData", "end of data: the root element has ended"},
    {kXmlNullState, "kXmlNullState",
     "the reader state is null or not initialised"},
    {kXmlBadArgument, "kXmlBadArgument",
     "a null pointer or a value out of range"},
    {kXmlOutOfMemory, "kXmlOutOfMemory", "out of memory"},
    {kXmlStreamFailed, "kXmlStreamFailed",
     "the member stream failed to read or seek"},
    {kXmlTokenTooLarge, "kXmlTokenTooLarge",
     "a single token is larger than the reader's window cap"},
    {kXmlTruncated, "kXmlTruncated",
     "the data ends inside markup or with elements still open"},
    {kXmlNoRootElement, "kXmlNoRootElement", "the data holds no element"},
    {kXmlMismatchedEndTag, "kXmlMismatchedEndTag",
     "an end tag does not match the open element"},
    {kXmlBadMarkup, "kXmlBadMarkup", "markup that is not well-formed"},
    {kXmlUndeclaredPrefix, "kXmlUndeclaredPrefix",
     "a namespace prefix that is not declared"},
    {kXmlUndefinedEntity, "kXmlUndefinedEntity",
     "a reference to an entity other than the predefined five"},
    {kXmlBadCharRef, "kXmlBadCharRef",
     "a character reference to a value that is not an XML character"},
    {kXmlDuplicateAttribute, "kXmlDuplicateAttribute",
     "an attribute appears twice on one element"},
    {kXmlTooDeep, "kXmlTooDeep",
     "elements are nested deeper than the reader's limit"},
    {kXmlTooManyPaths, "kXmlTooManyPaths",
     "more distinct element paths than the reader's limit"},
    {kXmlUnsupportedEncoding, "kXmlUnsupportedEncoding",
     "the declared encoding is not supported"},
    {kXmlForeignPosition, "kXmlForeignPosition",
     "the restored position was not made by this reader"},
    {kXmlTextOutsideRoot, "kXmlTextOutsideRoot",
     "character data or an element outside the root element"},
    {kXmlBufferTooSmall, "kXmlBufferTooSmall",
     "the content buffer cannot hold the next character"},
    {kXmlTooManyNames, "kXmlTooManyNames",
     "more distinct namespace URIs or prefixes than the reader's limit"},
    {kXmlDoctypeTooLarge, "kXmlDoctypeTooLarge",
     "the document type declaration is larger than the reader's limit"},
    {kXmlTooManyAttributes, "kXmlTooManyAttributes",
     "more attributes on one tag than the reader's limit"},
    {kXmlAttributeTooLarge, "kXmlAttributeTooLarge",
     "an attribute value asked for is larger than the reader's limit"},
};
// Counted here because the header declares the array without a bound, so sizeof cannot be applied
// to it in other files. A new row is counted without any edit to this line.
const size_t kStatusTableSize = sizeof kStatusTable / sizeof kStatusTable[0];

// Returns a string literal, which the caller must not free and may keep for the life of the
// program.
const char* StatusMessage(int16_t status) {
  // A linear search by value: statuses need not be contiguous or sorted, and kXmlOk matches on the
  // first row, giving "success".
  for (const StatusEntry& e : kStatusTable) {
    if (e.status == status) return e.message;
  }
  // Never null, so xmlreader_dump can pass the result straight to printf's %s even for a status
  // with no row.
  return "unknown status";
}

}  // namespace pages::xmlreader
