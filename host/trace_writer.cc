// trace_writer.cc: every host routine call, one per line.
#include <cstdio>

#include "host/writers.h"
#include "pages_abi.h"

namespace pages::host {

namespace {

// Lower-case and unpadded: 0 gives "0x0" and 255 gives "0xff". The longest result, "0x" with 16
// digits and the terminator, takes 19 of the 24 bytes.
std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Reads the low 32 bits as a signed number and drops the upper half, so 0xFFFFFFFF gives "-1".
std::string Signed(uint64_t v) {
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

// The units of a text run as a quoted string for the trace: well-formed
// pairs as characters, a surrogate without its other half as \uXXXX, so the
// trace shows exactly what was sent.
std::string TraceText(const uint16_t* units, uint16_t count) {
  std::string out = "\"";
  for (size_t i = 0; i < count; ++i) {
    const uint16_t u = units[i];
    char32_t cp = u;
    // The bound on i + 1 comes first, so the look ahead stays within the run. Nothing is held
    // between calls, unlike in Utf16Decoder: a high half that ends one run is shown as lone even
    // when the next run starts with its low half.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 is 0xF600, plus 0x10000 is U+1F600.
      cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
           (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      // The low half is used up here; left in place, the next turn would show it again as a lone
      // surrogate.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
      // A surrogate must not reach AppendUtf8, which takes none.
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp < 0x20 || cp == 0x7F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      AppendUtf8(out, cp);
    }
  }
  out += '"';
  return out;
}

// An id outside the list still gets a name, never null, so OnCall can append the result unchecked.
const char* RoutineName(int id) {
  switch (id) {
    case kHostRoutineControl:
      return "control";
    case kHostRoutineBreak:
      return "break";
    case kHostRoutineSectionStart:
      return "section-start";
    case kHostRoutineError:
      return "error";
    case kHostRoutineItemOpen:
      return "item-open";
    case kHostRoutineItemClose:
      return "item-close";
    case kHostRoutineCharset:
      return "charset";
    case kHostRoutineSectionCharset:
      return "section-charset";
    case kHostRoutineTextRun:
      return "text-run";
    case kHostRoutineAttribute:
      return "attribute";
    default:
      return "unknown-routine";
  }
}

// A structure call as words: "part body", "table-begin 3", "cell-end 0";
// an event or a part this host does not know keeps its number.
std::string StructureWords(uint64_t event, uint64_t value) {
  const auto with_value = [&](const char* name) {
    return std::string(name) + " " + std::to_string(value);
  };
  switch (event) {
    case PAGES_STRUCTURE_PART: {
      // The range is checked on the full 64-bit value before the cast. A value outside it, or one
      // whose name is empty, falls through to the number, as in "part 99".
      const char* part = value >= PAGES_PART_BODY && value <= PAGES_PART_COMMENT
                             ? PartName(static_cast<Part>(value))
                             : "";
      return *part != '\0' ? std::string("part ") + part : with_value("part");
    }
    case PAGES_STRUCTURE_TABLE_BEGIN:
      return with_value("table-begin");
    case PAGES_STRUCTURE_ROW_BEGIN:
      return with_value("row-begin");
    case PAGES_STRUCTURE_CELL_BEGIN:
      return with_value("cell-begin");
    case PAGES_STRUCTURE_CELL_END:
      return with_value("cell-end");
    case PAGES_STRUCTURE_ROW_END:
      return with_value("row-end");
    case PAGES_STRUCTURE_TABLE_END:
      return with_value("table-end");
    default:
      return std::to_string(event) + " " + std::to_string(value);
  }
}

}  // namespace

void TraceWriter::BeginDocument(std::string_view file) {
  // File names need not be UTF-8, so the bytes are made valid before they are quoted. The leading
  // # sets this line apart from those of calls, which begin with an id or "structure".
  Put("# file " + JsonString(SanitizeUtf8(file)) + "\n");
}

void TraceWriter::EndDocument(const DocumentOutcome& outcome) {
  Put(outcome.ok
          ? std::string("# end ok\n")
          : "# end error " + JsonString(SanitizeUtf8(outcome.message)) + "\n");
  out_.Flush();
}

// Builds the whole line first, as id, name, arguments and, for a break, the answer, then writes it
// with one Put.
void TraceWriter::OnCall(const RoutineCall& call) {
  if (call.id == kStructureRoutineCall) {
    // The structure routine has no id: its line begins with its name.
    Put("structure " + StructureWords(call.args[0], call.args[1]) + "\n");
    return;
  }
  std::string line = std::to_string(call.id) + " " + RoutineName(call.id);
  switch (call.id) {
    case kHostRoutineControl:
    case kHostRoutineError:
      line += " " + std::to_string(call.args[0]);
      break;
    case kHostRoutineBreak:
      line += " " + std::to_string(call.args[0]) + " " +
              std::to_string(call.args[1]);
      break;
    case kHostRoutineSectionStart:
      line += " " + std::to_string(call.args[0]) + " " +
              std::to_string(call.args[1]) + " " + std::to_string(call.args[2]);
      break;
    case kHostRoutineItemOpen:
      line += " " + Hex(call.args[0]) + " " + Signed(call.args[1]);
      // Brackets appear only when there is a variable, so "[0]" is a variable of 0 and no brackets
      // means none.
      if (call.has_variable) line += " [" + std::to_string(call.variable) + "]";
      break;
    case kHostRoutineItemClose:
      line += " " + Hex(call.args[0]) + " " + Signed(call.args[1]);
      break;
    case kHostRoutineCharset:
      line += " " + Hex(call.args[0]);
      break;
    case kHostRoutineSectionCharset:
      line += " " + Hex(call.args[0]) + " " + std::to_string(call.args[1]) +
              " " + std::to_string(call.args[2]);
      break;
    case kHostRoutineTextRun:
      // Null units are written as a bare null, which differs from the quoted "" of an empty run,
      // and are kept from TraceText, which would read through the pointer.
      line +=
          " " + std::to_string(call.count) + " " + Hex(call.args[2]) + " " +
          (call.units != nullptr ? TraceText(call.units, call.count) : "null");
      break;
    case kHostRoutineAttribute:
      line += " " + std::to_string(call.args[0]) + " " +
              std::to_string(call.args[1]) + " " +
              std::to_string(call.args[2]) + " " + std::to_string(call.args[3]);
      break;
    default:
      // An id without a layout of its own still shows its arguments, as many as argc says.
      for (int i = 0; i < call.argc; ++i) line += " " + Hex(call.args[i]);
      break;
  }
  // The answer is part of the line, so a break must be reported after its answer is set.
  if (call.id == kHostRoutineBreak)
    line += " -> " + std::to_string(call.answer);
  line += '\n';
  Put(line);
}

}  // namespace pages::host
