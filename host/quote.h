// quote.h: file names as a person reads them in messages, on the progress
// line and in the text mode's name lines.
#ifndef PAGES_HOST_QUOTE_H
#define PAGES_HOST_QUOTE_H

#include <string>
#include <string_view>

namespace pages::host {

// Whether name holds a byte that a terminal line cannot show as itself: a
// control character (C0, DEL, or C1 as UTF-8) or a byte that is not part of
// well-formed UTF-8.
bool NeedsEscaping(std::string_view name);

// The name quoted for a shell as `ls --quoting-style=shell-escape` writes
// it: printable text in single quotes (a ' inside as '\''), each run of
// other bytes as $'...' with \n, \t and the like, or \ooo in octal:
// "a\nb.pages" gives 'a'$'\n''b.pages'. Pasted into a shell, it names the
// file again.
std::string ShellEscape(std::string_view name);

// The name for messages and name lines: unchanged when NeedsEscaping is
// false, so that usual names (spaces and all) read as before; else its
// ShellEscape form, which no control character can split or forge a line
// of.
std::string DisplayName(std::string_view name);

// The name in quotes for messages that quote it: 'name', or its ShellEscape
// form, which is already quoted.
std::string QuotedName(std::string_view name);

}  // namespace pages::host

#endif  // PAGES_HOST_QUOTE_H
