/* print_paragraphs: prints the paragraphs of Pages documents, one line per
 * paragraph (a line break inside one is a new line), through
 * libpagesfilter-host. A document that fails says why on standard error
 * after the text that could be read; the exit status is then 1.
 *
 *   cc print_paragraphs.c $(pkg-config --cflags --libs pagesfilter-host)
 *   ./a.out report.pages...
 */
#include <pagesfilter/document.h>
#include <stdio.h>

static int print_document(const char* path) {
  pagesfilter_document* doc = NULL;
  const pagesfilter_paragraph* paragraph = NULL;
  int status = pagesfilter_open(path, NULL, &doc);
  if (doc == NULL) {
    fprintf(stderr, "%s: cannot be opened (status %d)\n", path, status);
    return 1;
  }
  while (status == PAGESFILTER_OK &&
         pagesfilter_next_paragraph(doc, &paragraph) == PAGESFILTER_OK) {
    size_t size = 0;
    const char* text = pagesfilter_paragraph_text(paragraph, &size);
    fwrite(text, 1, size, stdout);
    putchar('\n');
  }
  status = pagesfilter_status(doc);
  if (status != PAGESFILTER_OK)
    fprintf(stderr, "%s: %s\n", path, pagesfilter_error(doc));
  pagesfilter_close(doc);
  return status == PAGESFILTER_OK ? 0 : 1;
}

int main(int argc, char** argv) {
  int failed = 0;
  if (argc < 2) {
    fprintf(stderr, "usage: %s DOCUMENT...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) failed |= print_document(argv[i]);
  return failed;
}
