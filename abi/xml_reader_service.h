/*
 * xml_reader_service.h: the XML reader service as its callers see it.
 *
 * A streaming pull reader over a member stream (a HostObject). The caller
 * owns the reader's working block of PAGES_READER_STATE_SIZE bytes, which
 * arrives uninitialised; UTXMLInit prepares it and UTXMLDeInit releases
 * whatever the reader took for itself. Every function answers a signed
 * 16-bit status from xml_status.h: 0 for success. A null state gives a
 * non-zero status from every function, never a crash.
 *
 * When the heap refuses the reader memory, the call answers kXmlOutOfMemory
 * and so does every later call but UTXMLDeInit: nothing brings the reader
 * back. (When UTXMLInit itself cannot get the reader, it answers
 * kXmlOutOfMemory and leaves the block as no reader's: kXmlNullState.)
 */
#ifndef PAGES_XML_READER_SERVICE_H
#define PAGES_XML_READER_SERVICE_H

#include "pages_abi.h"
#include "xml_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PAGES_XMLREADER_BUILD)
#define PAGES_XMLREADER_API __attribute__((visibility("default")))
#else
#define PAGES_XMLREADER_API
#endif

/* Starts reading member from its start. The member must stay open until
 * UTXMLDeInit, which does not use it. The encoding is found as XML 1.0
 * appendix F finds it: a byte order mark (UTF-8, UTF-16) first, and a
 * declaration that names another encoding than the mark's is ignored; the
 * declaration decides only without a mark (UTF-8, US-ASCII, ISO-8859-1).
 * UCS-4 (UTF-32), EBCDIC and other declared encodings are refused with
 * kXmlUnsupportedEncoding. */
PAGES_XMLREADER_API int16_t UTXMLInit(void* state, HostObject* member);

/* Releases everything the reader holds. The member stream may already be
 * closed. */
PAGES_XMLREADER_API int16_t UTXMLDeInit(void* state);

/* Registers the namespace uri under the number ns: elements of that namespace
 * whose local names stand in map are reported under their TagIds; all other
 * elements under TagId 0. ns_again repeats ns. */
PAGES_XMLREADER_API int16_t UTXMLAddTagMap(void* state, const char* uri,
                                           uint32_t ns, uint32_t ns_again,
                                           const TagMapEntry* map,
                                           uint32_t count);

/* 0: tag holds the next start or end tag; 101: character content comes
 * next and tag keeps the tag read before it; -101: end of data; any other
 * status: a failure. second is written but carries nothing. Content that a
 * 101 announced and of which nothing has been read stays next: asked again,
 * also after its position was saved and put back, the answer is 101 again.
 * Content of which some was read is passed over to the next tag. */
PAGES_XMLREADER_API int16_t UTXMLReadNextTag(void* state, TagInfo* tag,
                                             uint32_t* second);

/* Given the start tag read last, passes over the rest of its element, its
 * end tag included. Given an end tag it does nothing and answers 0. */
PAGES_XMLREADER_API int16_t UTXMLSkipTag(void* state, TagInfo tag);

/* After a 101: fills buffer with at most capacity units of the content and
 * stores their number in count; 0 units when the content has ended. Never
 * ends a chunk on a high surrogate. mode is 1. */
PAGES_XMLREADER_API int16_t UTXMLReadContent(void* state, uint32_t mode,
                                             uint16_t* buffer,
                                             uint32_t capacity,
                                             uint32_t* count);

/* The attribute named (namespace number ns, local_name) of the element read
 * last, as zero-terminated 16-bit units valid until the next call; length
 * counts the closing zero unit. An absent attribute answers 0 and leaves
 * *value null. */
PAGES_XMLREADER_API int16_t UTXMLGetAttribute(void* state, uint32_t ns,
                                              const char* local_name,
                                              const uint16_t** value,
                                              uint32_t* length);

/* Writes the reader's position into the first 48 bytes of block. Answers
 * 0, or kXmlOutOfMemory once the reader has run out of memory. */
PAGES_XMLREADER_API int16_t UTXMLGetStateInfo(void* state, VwSaveData* block);

/* Puts back a position that UTXMLGetStateInfo wrote; all zero is the start
 * of the document. A block the reader did not write never makes it read out
 * of bounds: it is honoured by rescanning or makes the next read fail. */
PAGES_XMLREADER_API int16_t UTXMLRestoreStateInfo(void* state,
                                                  const VwSaveData* block);

/* For a host that tells people why a document could not be read: the
 * failure status (negative, neither kXmlEndOfData nor kXmlBufferTooSmall)
 * that the reader service answered last on the calling thread since the
 * last UTXMLInit on it, or 0; the call forgets it. A filter tells its host
 * only that a read failed; a host that loaded the filter in its own process
 * finds this function in the reader service the filter loaded (dlopen of
 * libquorvane.so with RTLD_NOLOAD, then dlsym) and learns why. */
PAGES_XMLREADER_API int16_t UTXMLTakeLastFailure(void);

/* What the reader found at its last failure, for a host's message. */
enum {
  kXmlCauseNone = 0,             /* the status says all that is known */
  kXmlCauseMisplacedXmlDecl = 1, /* an XML declaration after the start */
  kXmlCauseLimitInBytes = 2      /* a limit's status: limit counts bytes */
};
typedef struct XmlFailureInfo {
  int16_t status;      /* as UTXMLTakeLastFailure answers it; 0: none */
  uint16_t cause;      /* kXmlCause... */
  uint32_t code_point; /* kXmlBadCharRef: the value referred to, at most
                          0x110000 (for any value past the last character) */
  uint64_t line;       /* where it was found, from 1; 0: not known */
  uint64_t column;     /* in characters, from 1; 0: not known */
  uint64_t limit;      /* the limit passed, for the statuses of limits */
  char name[48];       /* kXmlUndefinedEntity: the entity's name, cut at 47
                          bytes, zero-terminated */
} XmlFailureInfo;
PAGES_ABI_STATIC_ASSERT(sizeof(XmlFailureInfo) == 80, "XmlFailureInfo");
PAGES_ABI_STATIC_ASSERT(offsetof(XmlFailureInfo, code_point) == 4,
                        "XmlFailureInfo code_point");
PAGES_ABI_STATIC_ASSERT(offsetof(XmlFailureInfo, line) == 8,
                        "XmlFailureInfo line");
PAGES_ABI_STATIC_ASSERT(offsetof(XmlFailureInfo, limit) == 24,
                        "XmlFailureInfo limit");
PAGES_ABI_STATIC_ASSERT(offsetof(XmlFailureInfo, name) == 32,
                        "XmlFailureInfo name");

/* UTXMLTakeLastFailure with what is known of that failure: fills *info
 * (all zero when there is none) and answers its status; the call forgets
 * it. Found as UTXMLTakeLastFailure is. */
PAGES_XMLREADER_API int16_t UTXMLTakeLastFailureInfo(XmlFailureInfo* info);

#ifdef __cplusplus
}
#endif

#endif /* PAGES_XML_READER_SERVICE_H */
