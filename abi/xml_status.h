/*
 * xml_status.h: the statuses of the XML reader service and of the filter.
 *
 * Zero is success, positive is a normal event, negative ends the operation.
 * Codes only grow at the end of their list; a code never changes meaning.
 */
#ifndef PAGES_XML_STATUS_H
#define PAGES_XML_STATUS_H

enum {
  kXmlOk = 0,
  kXmlContentNext = 101,      /* character content comes next */
  kXmlEndOfData = -101,       /* after the root element's end tag */
  kFilterNestedElement = -105 /* an element's start tag inside itself */
};

/* Failures of the XML reader service. Each has its own value; see
 * xmlreader/tools/status_table.cc for the message of each. A reader that failed
 * keeps answering the same status until a position is restored. A reader
 * that ran out of memory answers kXmlOutOfMemory to every call, restores
 * included, until UTXMLDeInit. */
enum {
  kXmlNullState = -1,      /* the state is null or not initialised */
  kXmlBadArgument = -102,  /* a null pointer or a value out of range */
  kXmlOutOfMemory = -103,  /* the heap refused memory */
  kXmlStreamFailed = -104, /* the member's read, seek or tell failed */
  /* -105 is the filter's kFilterNestedElement */
  kXmlTokenTooLarge = -106, /* one token needs more than the window cap */
  kXmlTruncated = -107,     /* the data ends inside markup or an element */
  kXmlNoRootElement = -108, /* the data holds no element at all */
  kXmlMismatchedEndTag =
      -109,             /* an end tag that does not close the open element */
  kXmlBadMarkup = -110, /* markup that is not well-formed */
  kXmlUndeclaredPrefix = -111,   /* a namespace prefix with no declaration */
  kXmlUndefinedEntity = -112,    /* an entity other than the five predefined */
  kXmlBadCharRef = -113,         /* a character reference to a non-character */
  kXmlDuplicateAttribute = -114, /* one attribute twice on an element */
  kXmlTooDeep = -115,            /* elements nested beyond the reader's limit */
  kXmlTooManyPaths = -116, /* more distinct element paths than the limit */
  kXmlUnsupportedEncoding =
      -117,                   /* a declared encoding the reader cannot read */
  kXmlForeignPosition = -118, /* a restored position this reader did not make */
  kXmlTextOutsideRoot = -119, /* character data before or after the root */
  kXmlBufferTooSmall =
      -120, /* content capacity too small for the next character */
  kXmlTooManyNames =
      -121, /* more distinct namespace URIs or prefixes than the limit */
  kXmlDoctypeTooLarge = -122,   /* a document type declaration over the limit */
  kXmlTooManyAttributes = -123, /* more attributes on one tag than the limit */
  kXmlAttributeTooLarge = -124 /* an attribute value asked for over the limit */
};

#endif /* PAGES_XML_STATUS_H */
