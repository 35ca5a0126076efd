/*
 * pages_abi.h: the C types of everything that crosses a boundary between the
 * host, the Pages filter and the XML reader service.
 *
 * Plain C, fixed-width types, no classes: a host written in C includes this
 * header as it is. Every record is laid out in member order with natural
 * alignment; the static_asserts below pin the size and the offset of every
 * member for both 32-bit (ILP32) and 64-bit (LP64) builds.
 */
#ifndef PAGES_ABI_H
#define PAGES_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__cplusplus)
#define PAGES_ABI_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PAGES_ABI_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define PAGES_ABI_PTR_SIZE ((size_t)sizeof(void*))
#define PAGES_ABI_IS_64 (sizeof(void*) == 8)

/* A routine address as the filter stores it: called through its real type. */
typedef void (*VwRoutine)(void);

/* ---------------------------------------------------------------------------
 * Host objects
 *
 * A file handle, a package object and a member stream are each the address of
 * a host record whose first member is this table of seven routine addresses.
 * The host's own fields follow the table; the filter and the XML reader never
 * look past it.
 * ------------------------------------------------------------------------- */
typedef struct HostObject HostObject;

/* Entry 0. Releases the object; the answer is ignored by the filter. */
typedef int32_t (*HostCloseFn)(HostObject* self);
/* Entry 1. 0 on success; *got may be less than size, and 0 only at the end
 * of the data. */
typedef int32_t (*HostReadFn)(HostObject* self, void* buffer, uint32_t size,
                              uint32_t* got);
/* Entry 3. origin 0 start, 1 current, 2 end; 0 on success. */
typedef int32_t (*HostSeekFn)(HostObject* self, uint16_t origin,
                              int64_t offset);
/* Entry 4. 0 on success. */
typedef int32_t (*HostTellFn)(HostObject* self, uint64_t* position);
/* Entry 6. field: the address of the record field that holds or receives an
 * object; code: one of the request codes below; 0 on success. */
typedef int32_t (*HostRequestFn)(HostObject** field, uint32_t code,
                                 void* record, uint32_t zero);

typedef struct HostObjectRoutines {
  HostCloseFn close;     /* 0 */
  HostReadFn read;       /* 1 */
  VwRoutine write;       /* 2: not used; may be null */
  HostSeekFn seek;       /* 3 */
  HostTellFn tell;       /* 4 */
  VwRoutine reserved;    /* 5: null */
  HostRequestFn request; /* 6 */
} HostObjectRoutines;

struct HostObject {
  HostObjectRoutines routines;
};

enum { kHostSeekStart = 0, kHostSeekCurrent = 1, kHostSeekEnd = 2 };

/* Request codes of entry 6. */
enum {
  kHostRequestOpenPackage = 39, /* on the file handle */
  kHostRequestOpenMember = 40   /* on the package object */
};

/* Record of the package request (code 39), built fresh before the call. */
typedef struct PackageRequest {
  uint16_t value; /* the second argument of VwStreamOpen */
  uint8_t zero[10];
} PackageRequest;

#define PAGES_MEMBER_NAME_CAPACITY 516

/* Record of the member request (code 40). */
typedef struct MemberRequest {
  HostObject* package;                   /* the package object */
  char name[PAGES_MEMBER_NAME_CAPACITY]; /* zero-terminated 8-bit name */
  uint32_t word1;                        /* 0xFFFFFFFF */
  uint32_t word2;                        /* 0xFFFFFFFF */
  uint8_t unset[6];                      /* not set by the filter */
  uint16_t zero;                         /* 0 */
} MemberRequest;

/* ---------------------------------------------------------------------------
 * XML reader records
 * ------------------------------------------------------------------------- */

/* One pair of a tag map: the TagId reported for an element of the map's
 * namespace with this local name. */
typedef struct TagMapEntry {
  uint32_t tag_id;
  const char* local_name;
} TagMapEntry;

/* Filled by UTXMLReadNextTag. reader0 and reader3 belong to the reader. */
typedef struct TagInfo {
  uint32_t reader0;
  uint32_t tag_id;
  uint32_t flags;
  uint32_t reader3;
} TagInfo;

#define PAGES_TAG_FLAG_END 0x1000u /* TagInfo.flags: an end tag */

#define PAGES_READER_SAVED_STATE_SIZE 48
#define PAGES_READER_STATE_SIZE 520 /* the reader's working block */

/* The 56-byte position block at the head of the instance record. An all-zero
 * block is the start of the document with the front matter still to read. */
typedef struct VwSaveData {
  uint8_t reader_state[PAGES_READER_SAVED_STATE_SIZE];
  uint8_t front_matter_done; /* 0 or 1 */
  uint8_t spare[7];
} VwSaveData;

/* ---------------------------------------------------------------------------
 * Routine table and host output routines
 * ------------------------------------------------------------------------- */

#define PAGES_RTNS_SLOT_COUNT 36

/* The host's routine table that VwGetRtns fills. */
typedef struct VwRtns {
  VwRoutine slots[PAGES_RTNS_SLOT_COUNT];
} VwRtns;

/* Host routine ids that the filter calls (HostRoutineId, signed 16-bit). */
enum {
  kHostRoutineControl =
      2,                 /* control code: 5 paragraph end, 14 ghost text done */
  kHostRoutineBreak = 5, /* break kinds 1, 2 and 11 */
  kHostRoutineSectionStart = 18,    /* 0, 0, 0 */
  kHostRoutineError = 20,           /* 9 */
  kHostRoutineItemOpen = 49,        /* code, number, &variable */
  kHostRoutineItemClose = 50,       /* code, -1 */
  kHostRoutineCharset = 90,         /* charset */
  kHostRoutineSectionCharset = 105, /* charset, 0, 0 */
  kHostRoutineTextRun = 129,        /* units, count, charset */
  kHostRoutineAttribute = 141       /* 8, 15, on, 0 */
};

#define PAGES_HOST_ROUTINE_MIN_ID 1
#define PAGES_HOST_ROUTINE_MAX_ID 150
#define PAGES_HOST_ROUTINE_SLOT_COUNT 148

#define PAGES_CHARSET_UNICODE 0x14b00000u

enum { kControlParagraphEnd = 5, kControlGhostTextDone = 14 };

enum { kBreakLineBreak = 1, kBreakEndOfData = 2, kBreakStopPoint = 11 };

#define PAGES_ERROR_CODE 9u
#define PAGES_ITEM_PROPERTY 0xa0010004u
#define PAGES_ITEM_PROPERTY_NAME 0x201c0000u
#define PAGES_NAMED_PROPERTY_NUMBER 500

/* Numbers of the well-known properties, as a PAGES_ITEM_PROPERTY item
 * carries them; a property sent with a name of its own carries
 * PAGES_NAMED_PROPERTY_NUMBER instead. A host passes any other number on as
 * it came. */
enum {
  kPropertyComment = 1,
  kPropertyKeywords = 2,
  kPropertyAuthors = 4,
  kPropertyTitle = 6,
  kPropertyProjects = 39
};
#define PAGES_ATTRIBUTE_GROUP 8u
#define PAGES_ATTRIBUTE_GHOST 15u

/* Call types of the host output routines; u1 and u2 are the user words. */
typedef int32_t (*HostControlFn)(uint32_t code, uint32_t u1, uint32_t u2);
typedef int32_t (*HostBreakFn)(uint32_t kind, uint32_t zero, uint32_t u1,
                               uint32_t u2);
typedef int32_t (*HostSectionStartFn)(uint32_t a, uint32_t b, uint32_t c,
                                      uint32_t u1, uint32_t u2);
typedef int32_t (*HostErrorFn)(uint32_t code, uint32_t u1, uint32_t u2);
typedef int32_t (*HostItemOpenFn)(uint32_t code, int32_t number,
                                  int32_t* variable, uint32_t u1, uint32_t u2);
typedef int32_t (*HostItemCloseFn)(uint32_t code, int32_t minus_one,
                                   uint32_t u1, uint32_t u2);
typedef int32_t (*HostCharsetFn)(uint32_t charset, uint32_t u1, uint32_t u2);
typedef int32_t (*HostSectionCharsetFn)(uint32_t charset, uint32_t a,
                                        uint32_t b, uint32_t u1, uint32_t u2);
typedef int32_t (*HostTextRunFn)(const uint16_t* units, uint16_t count,
                                 uint32_t charset, uint32_t u1, uint32_t u2);
typedef int32_t (*HostAttributeFn)(uint32_t group, uint32_t attribute,
                                   uint32_t on, uint32_t zero, uint32_t u1,
                                   uint32_t u2);

/* ---------------------------------------------------------------------------
 * Reading order, which a host asks for
 *
 * By default the filter sends the body in the order the document XML stores
 * it: the comments, the floating objects, the headers and footers, the
 * objects anchored in the text and the footnotes all come before the body
 * text, and page-number fields, table layout and cell values are not sent.
 *
 * A host that wants the order in which a person reads the pages asks for it
 * by handing the filter a structure routine with PagesSetStructureRoutine
 * (an export of this filter, declared below) after VwLocalUp and before
 * VwStreamOpen. The open looks at that routine once: with one, the document
 * is read in reading order, and the routine is told where each part of the
 * document, each table, row and cell begins and ends. A host that never
 * calls it receives exactly the calls of the stored order.
 *
 * Why an export of its own rather than a routine slot: every slot from 1 to
 * 150 belongs to the host platform's routine set, a host may register a
 * routine of its own under any of them (test hosts register one under every
 * id), and a filter that took a registered slot as a request would change
 * what such a host receives. A named export is asked for only on purpose;
 * a host that looks it up (dlsym) and does not find it has an older filter
 * and gets the stored order, with no call changed.
 *
 * Reading order, as sent:
 *   1. the body, each object anchored in its text (a table, a text box) where
 *      the text refers to it, and each object floating on a page after the
 *      body text of that page (after the body when the page is not known);
 *      a footnote reference as its mark in brackets, "[1]" or "[*]";
 *   2. the footnotes, each led by its mark in brackets;
 *   3. the headers, then the footers, each distinct text once;
 *   4. the comments.
 * The values the page shows are sent as text: page numbers, page counts and
 * the page numbers of a table of contents from their stored values, number
 * cells in the shortest form that reads back as the stored number, formula
 * results likewise, and date cells as ISO 8601 dates.
 *
 * Every position that VwGetData copies out restores exactly as in the stored
 * order, within the same open document; the position block stays 56 bytes.
 * ------------------------------------------------------------------------- */

/* Events of the structure routine; value as noted. */
enum {
  PAGES_STRUCTURE_PART = 1,        /* a part begins; value: a PAGES_PART_* */
  PAGES_STRUCTURE_TABLE_BEGIN = 2, /* value: the number of columns, or 0 */
  PAGES_STRUCTURE_ROW_BEGIN = 3,   /* value: the row, from 0 */
  PAGES_STRUCTURE_CELL_BEGIN = 4,  /* value: the column, from 0 */
  PAGES_STRUCTURE_CELL_END = 5,    /* value: 0 */
  PAGES_STRUCTURE_ROW_END = 6,     /* value: 0 */
  PAGES_STRUCTURE_TABLE_END = 7    /* value: 0 */
};

/* The parts of a document. Every part, table and cell begins at a
 * paragraph boundary: the text sent before a PAGES_STRUCTURE_PART belongs
 * to the part before, and a cell's paragraphs each end with a paragraph
 * end before its PAGES_STRUCTURE_CELL_END. Spanned cells send nothing, so a
 * row may skip columns. Tables nest (a table in a text box in a cell). */
enum {
  PAGES_PART_BODY = 1,
  PAGES_PART_FOOTNOTE = 2,
  PAGES_PART_HEADER = 3,
  PAGES_PART_FOOTER = 4,
  PAGES_PART_FLOATING = 5, /* a text box, shape or table floating on a page */
  PAGES_PART_COMMENT = 6
};

/* The structure routine: event, value, then the user words. Its answer is
 * not read. */
typedef int32_t (*HostStructureFn)(uint32_t event, uint32_t value, uint32_t u1,
                                   uint32_t u2);

/* The export that asks for reading order:
 *   void PagesSetStructureRoutine(HostStructureFn routine, VwProc* proc);
 * (the record as every entry point takes it; void* here). A null routine
 * asks for the stored order again. It takes effect at the next VwStreamOpen
 * of the record. */
#define PAGES_STRUCTURE_EXPORT "PagesSetStructureRoutine"
typedef void (*PagesSetStructureRoutineFn)(HostStructureFn routine, void* proc);

/* ---------------------------------------------------------------------------
 * Layout checks, 32- and 64-bit
 * ------------------------------------------------------------------------- */
PAGES_ABI_STATIC_ASSERT(sizeof(HostObjectRoutines) == 7 * sizeof(void*),
                        "host object table is 7 addresses");
PAGES_ABI_STATIC_ASSERT(offsetof(HostObjectRoutines, request) ==
                            6 * sizeof(void*),
                        "request is entry 6");
PAGES_ABI_STATIC_ASSERT(sizeof(PackageRequest) == 12, "package request");
PAGES_ABI_STATIC_ASSERT(offsetof(PackageRequest, zero) == 2,
                        "package request zero");
PAGES_ABI_STATIC_ASSERT(sizeof(MemberRequest) == (PAGES_ABI_IS_64 ? 544 : 536),
                        "member request size");
PAGES_ABI_STATIC_ASSERT(offsetof(MemberRequest, name) ==
                            (PAGES_ABI_IS_64 ? 8 : 4),
                        "member request name");
PAGES_ABI_STATIC_ASSERT(offsetof(MemberRequest, word1) ==
                            (PAGES_ABI_IS_64 ? 524 : 520),
                        "member request word1");
PAGES_ABI_STATIC_ASSERT(offsetof(MemberRequest, word2) ==
                            (PAGES_ABI_IS_64 ? 528 : 524),
                        "member request word2");
PAGES_ABI_STATIC_ASSERT(offsetof(MemberRequest, unset) ==
                            (PAGES_ABI_IS_64 ? 532 : 528),
                        "member request unset");
PAGES_ABI_STATIC_ASSERT(offsetof(MemberRequest, zero) ==
                            (PAGES_ABI_IS_64 ? 538 : 534),
                        "member request zero");
PAGES_ABI_STATIC_ASSERT(sizeof(TagMapEntry) == (PAGES_ABI_IS_64 ? 16 : 8),
                        "tag map entry");
PAGES_ABI_STATIC_ASSERT(offsetof(TagMapEntry, local_name) ==
                            (PAGES_ABI_IS_64 ? 8 : 4),
                        "tag map entry name");
PAGES_ABI_STATIC_ASSERT(sizeof(TagInfo) == 16, "TagInfo");
PAGES_ABI_STATIC_ASSERT(offsetof(TagInfo, tag_id) == 4, "TagInfo tag_id");
PAGES_ABI_STATIC_ASSERT(offsetof(TagInfo, flags) == 8, "TagInfo flags");
PAGES_ABI_STATIC_ASSERT(offsetof(TagInfo, reader3) == 12, "TagInfo reader3");
PAGES_ABI_STATIC_ASSERT(sizeof(VwSaveData) == 56, "VwSaveData");
PAGES_ABI_STATIC_ASSERT(offsetof(VwSaveData, front_matter_done) == 48,
                        "front-matter-done flag");
PAGES_ABI_STATIC_ASSERT(offsetof(VwSaveData, spare) == 49, "spare bytes");
PAGES_ABI_STATIC_ASSERT(sizeof(VwRtns) == 36 * sizeof(void*), "VwRtns");

#ifdef __cplusplus
}
#endif

#endif /* PAGES_ABI_H */
