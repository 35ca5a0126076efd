/* pagesfilter/document.h: reading Pages documents of the XML generation
 * from a program of your own, in process.
 *
 *   pagesfilter_document* doc;
 *   if (pagesfilter_open("report.pages", NULL, &doc) == PAGESFILTER_OK) {
 *     const pagesfilter_paragraph* p;
 *     while (pagesfilter_next_paragraph(doc, &p) == PAGESFILTER_OK)
 *       puts(pagesfilter_paragraph_text(p, NULL));
 *   }
 *   if (pagesfilter_error(doc) != NULL)
 *     fprintf(stderr, "%s\n", pagesfilter_error(doc));
 *   pagesfilter_close(doc);
 *
 * Build with `pkg-config --cflags --libs pagesfilter-host`, or in CMake with
 * find_package(pagesfilter-host) and the target pagesfilter::host.
 *
 * The library loads the filter (libpagesfilter.so) itself, on the first
 * open: the library given to pagesfilter_load_filter(), else the one named
 * by the PAGESFILTER_LIBRARY environment variable, else the one beside this
 * library's own file.
 *
 * A document is read as it is asked for: pagesfilter_open() reads up to the
 * start of the body (the properties are then all there), and each
 * pagesfilter_next_paragraph() hands out the next paragraph; only a few
 * paragraphs are held ahead of the caller, whatever the document's size.
 * The paragraphs are those of the "paragraphs" of the tool's JSON form,
 * their text the runs' text joined.
 *
 * Threads: every function may be called from any thread. Different
 * documents may be read on different threads at once; calls on one
 * document from several threads at once are taken one after the other. A
 * paragraph handed out stays valid until the next
 * pagesfilter_next_paragraph() on its document, from whichever thread, so
 * threads that share one document take turns over the call and the use of
 * its paragraph (a lock of their own). No function lets a C++ exception
 * out.
 *
 * Text is UTF-8, and each text is followed by a NUL that is not part of it
 * (a text may hold a NUL of its own; the size says where it ends).
 */
#ifndef PAGESFILTER_DOCUMENT_H
#define PAGESFILTER_DOCUMENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every function below leaves the library, whatever the visibility the
 * library is built with. */
#if defined(__GNUC__)
#define PAGESFILTER_API __attribute__((visibility("default")))
#else
#define PAGESFILTER_API
#endif

#define PAGESFILTER_HOST_VERSION_MAJOR 1
#define PAGESFILTER_HOST_VERSION_MINOR 1

/* Statuses. Zero is success; negative ends what was asked. New codes are
 * added at the end. */
enum pagesfilter_status {
  PAGESFILTER_OK = 0,
  /* pagesfilter_next_paragraph(): the document was read whole and every
   * paragraph has been handed out. */
  PAGESFILTER_END = -1,
  /* The document could not be read (pagesfilter_open()), or failed on the
   * way after the paragraphs handed out so far (pagesfilter_next_paragraph();
   * those were the text before the damage). pagesfilter_error() says why. */
  PAGESFILTER_FAILED = -2,
  /* The filter library could not be found or loaded; pagesfilter_error()
   * says where it was looked for. */
  PAGESFILTER_NO_FILTER = -3,
  PAGESFILTER_OUT_OF_MEMORY = -4,
  /* A null pointer, an empty path, a negative file descriptor, an options
   * record of an unknown size, an index out of range. */
  PAGESFILTER_INVALID_ARGUMENT = -5
};

/* The part of the document a paragraph belongs to. Paragraphs come in the
 * order a person reads the pages: the body (with the objects anchored in
 * it and those floating on its pages), then the footnotes, the headers,
 * the footers and the comments. More parts may be added at the end; a
 * caller treats a value it does not know as the body. With
 * PAGESFILTER_DOCUMENT_ORDER every paragraph is in the body. */
enum pagesfilter_part {
  PAGESFILTER_PART_BODY = 0,
  PAGESFILTER_PART_FOOTNOTE = 1,
  PAGESFILTER_PART_HEADER = 2,
  PAGESFILTER_PART_FOOTER = 3,
  PAGESFILTER_PART_FLOATING = 4, /* a text box, shape or table on a page */
  PAGESFILTER_PART_COMMENT = 5
};

/* pagesfilter_options.flags: the body in the order the document stores
 * it, as the tool's --document-order gives it, without parts or cells. */
#define PAGESFILTER_DOCUMENT_ORDER 0x1u

typedef struct pagesfilter_document pagesfilter_document;
typedef struct pagesfilter_paragraph pagesfilter_paragraph;

/* How a document is read. Fill it with pagesfilter_options_init() and
 * change what you need; a null options pointer means the defaults. */
typedef struct pagesfilter_options {
  uint32_t size;  /* sizeof(pagesfilter_options), set by _init */
  uint32_t flags; /* PAGESFILTER_DOCUMENT_ORDER, or 0 */
  /* The largest document XML read, in bytes; larger fails the document.
   * 0: the default, 1 GiB. */
  uint64_t max_xml_size;
} pagesfilter_options;

PAGESFILTER_API void pagesfilter_options_init(pagesfilter_options* options);

/* The library's version, "1.1.0". */
PAGESFILTER_API const char* pagesfilter_host_version(void);

/* Loads the filter from path for every later open, instead of searching
 * for it. PAGESFILTER_OK, or PAGESFILTER_NO_FILTER when it cannot be
 * loaded, or when another filter has been loaded already (the filter
 * stays loaded until the process ends). A null path loads the one the
 * search finds. */
PAGESFILTER_API int pagesfilter_load_filter(const char* path);

/* The path of the loaded filter, or NULL before one was loaded. */
PAGESFILTER_API const char* pagesfilter_filter_path(void);

/* Opens the document (a zip package or a document folder) at path and
 * reads it up to its body. Answers PAGESFILTER_OK, or why it could not be
 * read: PAGESFILTER_FAILED, PAGESFILTER_NO_FILTER.
 *
 * *out receives a document in every case but PAGESFILTER_OUT_OF_MEMORY and
 * PAGESFILTER_INVALID_ARGUMENT (where it is set to NULL), also when the
 * open failed, so that pagesfilter_error() can say why; close it with
 * pagesfilter_close(). */
PAGESFILTER_API int pagesfilter_open(const char* path,
                                     const pagesfilter_options* options,
                                     pagesfilter_document** out);

/* The same for a document open as fd: a regular file or a folder is read
 * in place, anything else (a pipe, a socket) is first copied to a
 * temporary file, up to max_xml_size bytes. fd stays the caller's: it is
 * not closed, and may be closed once this returns. */
PAGESFILTER_API int pagesfilter_open_fd(int fd,
                                        const pagesfilter_options* options,
                                        pagesfilter_document** out);

/* Stops the reading where it is and releases the document, its paragraphs
 * and every text handed out from it. NULL does nothing. */
PAGESFILTER_API void pagesfilter_close(pagesfilter_document* doc);

/* The path the document was opened with ("fd N" for pagesfilter_open_fd). */
PAGESFILTER_API const char* pagesfilter_path(const pagesfilter_document* doc);

/* The document's status so far: PAGESFILTER_OK while nothing has failed,
 * else the failure's status. */
PAGESFILTER_API int pagesfilter_status(const pagesfilter_document* doc);

/* Why the document failed, for a person; NULL while nothing has failed.
 * Valid until pagesfilter_close(). */
PAGESFILTER_API const char* pagesfilter_error(const pagesfilter_document* doc);

/* The document's properties, in the order they came: the numbered ones
 * (the numbers of pages_abi.h: 6 title, 4 an author, 2 keywords, 1 the
 * comment, ...) and the named ones (copyright, ...). */
PAGESFILTER_API size_t
pagesfilter_property_count(const pagesfilter_document* doc);
/* The property's number; 0 for an index out of range. */
PAGESFILTER_API int32_t pagesfilter_property_id(const pagesfilter_document* doc,
                                                size_t index);
/* Its name, for a named property; NULL for a numbered one or an index out
 * of range. */
PAGESFILTER_API const char* pagesfilter_property_name(
    const pagesfilter_document* doc, size_t index);
/* Its value, with its size in *size when size is not NULL; NULL for an
 * index out of range. */
PAGESFILTER_API const char* pagesfilter_property_value(
    const pagesfilter_document* doc, size_t index, size_t* size);
/* A word for it: the name of a named property, else "title", "authors",
 * "keywords", "comment", "projects" or "property N". */
PAGESFILTER_API const char* pagesfilter_property_label(
    const pagesfilter_document* doc, size_t index);

/* Hands out the next paragraph in *paragraph: PAGESFILTER_OK, or after
 * the last one PAGESFILTER_END (the document was read whole) or
 * PAGESFILTER_FAILED (see pagesfilter_error()), with *paragraph NULL; the
 * same answer again on every later call. The paragraph is valid until the
 * next call of this function on the same document or its close. */
PAGESFILTER_API int pagesfilter_next_paragraph(
    pagesfilter_document* doc, const pagesfilter_paragraph** paragraph);

/* The paragraph's number in the document, from 0. */
PAGESFILTER_API uint64_t
pagesfilter_paragraph_index(const pagesfilter_paragraph* p);
/* Its text: the runs' text joined, a line break inside it as "\n"; "" for
 * an empty paragraph. Its size in *size when size is not NULL. */
PAGESFILTER_API const char* pagesfilter_paragraph_text(
    const pagesfilter_paragraph* p, size_t* size);
/* 1 when the paragraph holds text and all of it is ghost text (the
 * placeholder text of templates), else 0. */
PAGESFILTER_API int pagesfilter_paragraph_ghost(const pagesfilter_paragraph* p);
/* Its runs: pieces of text of one kind, ghost or not. */
PAGESFILTER_API size_t
pagesfilter_paragraph_run_count(const pagesfilter_paragraph* p);
PAGESFILTER_API const char* pagesfilter_paragraph_run_text(
    const pagesfilter_paragraph* p, size_t index, size_t* size);
PAGESFILTER_API int pagesfilter_paragraph_run_ghost(
    const pagesfilter_paragraph* p, size_t index);
/* Its part (enum pagesfilter_part), and that part's name as the tool's
 * JSON gives it: "body", "footnote", "header", "footer", "floating",
 * "comment"; NULL for a value that names no part. */
PAGESFILTER_API int pagesfilter_paragraph_part(const pagesfilter_paragraph* p);
PAGESFILTER_API const char* pagesfilter_part_name(int part);
/* Whether the paragraph is in a table cell: 1 with the table's number in
 * the document and the cell's row and column (from 0) stored where the
 * pointers are not NULL, else 0 with nothing stored (always 0 with
 * PAGESFILTER_DOCUMENT_ORDER). Tables are numbered from 0 in the order
 * they come; in a table within a cell, the innermost cell. */
PAGESFILTER_API int pagesfilter_paragraph_table_cell(
    const pagesfilter_paragraph* p, uint32_t* table, uint32_t* row,
    uint32_t* column);

/* Since 1.1: a document read whole on the calling thread, everything the
 * filter sends handed to the caller as it arrives, for a program that
 * writes a form of its own (the tool's text, JSON and HTML are written
 * this way). Nothing is kept: each text is valid during its call only.
 *
 * Fill the handler with pagesfilter_events_init() and set the calls you
 * want; a call left NULL is not made. Every call gets user. In reading
 * order the marks (part, table_begin ... table_end) come between
 * paragraphs and nest properly: a part begins only outside tables, a
 * table outside tables or inside a cell, every begin has its end. With
 * PAGESFILTER_DOCUMENT_ORDER no marks come. */
typedef struct pagesfilter_events {
  uint32_t size; /* sizeof(pagesfilter_events), set by _init */
  uint32_t reserved;
  /* A property; name is NULL for a numbered one (see
   * pagesfilter_property_id()). Properties come before the body, but a
   * damaged document may send one later. */
  void (*property)(void* user, int32_t id, const char* name, size_t name_size,
                   const char* value, size_t value_size);
  /* A run of text of the current paragraph, never empty; ghost: 1 for
   * placeholder text. */
  void (*text)(void* user, const char* utf8, size_t size, int ghost);
  /* A line break where it stands; Pages stores one at the end of nearly
   * every paragraph. */
  void (*line_break)(void* user, int ghost);
  void (*paragraph_end)(void* user);
  /* A part begins (enum pagesfilter_part). */
  void (*part)(void* user, int part);
  /* A table begins: its number in the document from 0 and its number of
   * columns, 0 when unknown. */
  void (*table_begin)(void* user, uint32_t table, uint32_t columns);
  void (*row_begin)(void* user, uint32_t row);
  /* A cell begins; columns may be skipped (a cell spanned by another sends
   * nothing), and a row may end before its last column. */
  void (*cell_begin)(void* user, uint32_t table, uint32_t row, uint32_t column);
  void (*cell_end)(void* user);
  void (*row_end)(void* user);
  void (*table_end)(void* user);
  /* Asked now and then between the calls above (after the first, then
   * after every few dozen): nonzero stops the reading at its next stop
   * point, and the read fails. */
  int (*stop)(void* user);
  /* Why the read failed, for a person; called once, before
   * pagesfilter_read_events() answers anything but PAGESFILTER_OK. */
  void (*error)(void* user, const char* message, size_t size);
} pagesfilter_events;

PAGESFILTER_API void pagesfilter_events_init(pagesfilter_events* events);

/* Reads the document at path (a zip package, a document folder) to its end
 * on the calling thread, handing what it holds to events as it arrives.
 * PAGESFILTER_OK when read whole, else PAGESFILTER_FAILED (what came before
 * the failure was handed out), PAGESFILTER_NO_FILTER, PAGESFILTER_INVALID_
 * ARGUMENT (a null or empty path, a null events, a record of an unknown
 * size) or PAGESFILTER_OUT_OF_MEMORY. Several threads may read at once.
 * The calls must not throw, nor call this function. */
PAGESFILTER_API int pagesfilter_read_events(const char* path,
                                            const pagesfilter_options* options,
                                            const pagesfilter_events* events,
                                            void* user);

#ifdef __cplusplus
}
#endif

#endif /* PAGESFILTER_DOCUMENT_H */
