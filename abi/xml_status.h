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
  kXmlContentNext = 101,    /* character content comes next */
  kXmlEndOfData = -101,     /* after the root element's end tag */
  kFilterNestedElement = -105 /* an element's start tag inside itself */
};

/* Failures of the XML reader service. Each has its own value; see
 * xmlreader/status_table.cc for the message of each. */
enum {
  kXmlNullState = -1          /* the state is null or not initialised */
  /* the reader's own failure statuses follow, below -101 and apart from -105 */
};

#endif /* PAGES_XML_STATUS_H */
