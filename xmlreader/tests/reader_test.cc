// reader_test.cc: the reader service through its C functions. Each table
// row is an XML snippet and the sequence of events it must give; every row
// is read again through streams that return 1 to 5 bytes a read.
#include "reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "memory_stream.h"
#include "xml_reader_service.h"

namespace pages::xmlreader {
namespace {

using pages::testing::MemoryStream;

// Session registers these maps with hand-written entry counts, 3 and 1, and the expected events in
// the tables below spell out their TagIds. An entry added here needs its count changed there too,
// and its name then stops giving TagId 0 in documents that already use it.
const TagMapEntry kMapT[] = {{1, "a"}, {2, "b"}, {3, "c"}};
const TagMapEntry kMapU[] = {{11, "x"}};

// A reader on a stream, with the test namespaces registered: urn:t (number
// 7: a=1, b=2, c=3) and urn:u (number 8: x=11).
struct Session {
  // The reader works on this stream from UTXMLInit on, so the stream is a member: it is built
  // before the constructor's body runs, and it is destroyed after the destructor's body has
  // released the reader.
  MemoryStream stream;
  // The reader lives inside this block and is accepted at this address alone: a byte copy
  // elsewhere is refused with kXmlNullState, as NullAndForeignStatesFailEverywhere shows. Hence
  // Session objects are built in place and passed by reference.
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  Session(std::string_view xml, uint32_t max_read) : stream(xml, max_read) {
    std::memset(state, 0xCD, sizeof state);  // the block arrives uninitialised
    EXPECT_EQ(UTXMLInit(state, stream.host()), 0);
    EXPECT_EQ(UTXMLAddTagMap(state, "urn:t", 7, 7, kMapT, 3), 0);
    EXPECT_EQ(UTXMLAddTagMap(state, "urn:u", 8, 8, kMapU, 1), 0);
  }
  ~Session() { UTXMLDeInit(state); }
};

std::string Units(const std::vector<uint16_t>& u) {
  std::string out;
  for (uint16_t c : u) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      // An escape takes six characters and the closing zero, so 12 bytes leave room to spare.
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    }
  }
  return out;
}

// Reads the whole document as the filter does and writes one word per
// event: S<TagId> start, E<TagId> end, T[text] one piece of content (its
// chunks joined), and !<status> for the status that ended the reading.
// With ask_twice, every 101 is asked for again, once straight away and once
// after the position was saved and put back: unread content stays next.
std::string ReadAll(Session& s, uint32_t capacity = 256,
                    bool ask_twice = false) {
  std::string log;
  TagInfo tag{};
  uint32_t second = 0;
  // The bound turns a reader that never reports an end into the log word !loop, so such an error
  // fails the comparison rather than hanging the test.
  for (int guard = 0; guard < 100000; ++guard) {
    const int16_t st = UTXMLReadNextTag(s.state, &tag, &second);
    if (st == kXmlContentNext && ask_twice) {
      // The TagInfo from the last tag is kept and compared byte for byte after three askings,
      // because a 101 must leave the caller's tag as it was. The save and restore in between must
      // also keep the fact that the content has not been begun; otherwise the last asking would
      // pass over it and give a tag.
      const TagInfo before = tag;
      VwSaveData block{};
      EXPECT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlContentNext);
      EXPECT_EQ(UTXMLGetStateInfo(s.state, &block), 0);
      EXPECT_EQ(UTXMLRestoreStateInfo(s.state, &block), 0);
      EXPECT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlContentNext);
      EXPECT_EQ(std::memcmp(&tag, &before, sizeof tag), 0)
          << "101 keeps the TagInfo";
    }
    if (st == kXmlContentNext) {
      std::vector<uint16_t> text;
      std::vector<uint16_t> buffer(capacity);
      uint32_t count = 0;
      int16_t cs;
      // Two things end the loop: status 0 with a count of 0 is the normal end of the piece, any
      // other status a failure. Testing the count here also keeps buffer[count - 1] below within
      // the buffer.
      while ((cs = UTXMLReadContent(s.state, 1, buffer.data(), capacity,
                                    &count)) == 0 &&
             count != 0) {
        EXPECT_LE(count, capacity);
        // A chunk never ends on a high surrogate.
        EXPECT_FALSE(buffer[count - 1] >= 0xD800 &&
                     buffer[count - 1] <= 0xDBFF);
        text.insert(text.end(), buffer.begin(), buffer.begin() + count);
      }
      // The text is logged before the status is looked at, so what was delivered ahead of a
      // failure stays visible. For <a>x]]>y</a> the log is S0 T[x] !-110; for <a>&amp </a>, which
      // fails before any unit is delivered, it is S0 T[] !-110.
      log += "T[" + Units(text) + "] ";
      if (cs != 0) return log + "!" + std::to_string(cs);
      continue;
    }
    // Content was handled above, so whatever is not 0 here ends the reading: the normal end of the
    // data, -101, as well as every failure.
    if (st != 0) return log + "!" + std::to_string(st);
    log += (tag.flags & PAGES_TAG_FLAG_END ? "E" : "S") +
           std::to_string(tag.tag_id) + " ";
  }
  return log + "!loop";
}

// The Latin-1 text as UTF-16 after the given mark, little- or big-endian.
std::string Utf16(const char* mark, const std::string& latin1,
                  bool big_endian) {
  // The mark is a C string and is copied up to its first zero byte. That suits the two UTF-16
  // marks, and an empty one gives a document without a mark.
  std::string out = mark;
  // Latin-1 codes equal the first 256 Unicode code points, so a zero byte beside each character
  // makes its UTF-16 unit: \xE9 becomes E9 00 in little-endian and 00 E9 in big-endian order. The
  // braces build a string of two characters; a literal would stop at the zero.
  for (char c : latin1)
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

// One row of kCases: a label for the failure trace, the document, and the log that ReadAll must
// return for it.
struct Case {
  const char* what;
  // A std::string rather than a C string, because the UTF-16, UTF-32 and control-byte rows hold
  // zero bytes. Rows that write such bytes as a literal pass its length by hand, and that number
  // must change with the literal.
  std::string xml;
  const char* events;
};

// A macro rather than a constant, so that it joins with the string literals around it: "<t:a" T_NS
// ">" becomes <t:a xmlns:t='urn:t'>.
#define T_NS " xmlns:t='urn:t'"

// The events are in ReadAll's notation. An element whose name is in no registered map, or which
// has no namespace, shows as S0 and E0. A start tag that is itself at fault gives no S word: <a><b
// c></b></a> logs S0 for a and then !-110. Escapes have a doubled backslash, since they are
// compared with the six characters that Units writes and not with the character meant.
const Case kCases[] = {
    // Fixed choice 1: white space with a line break is not content.
    {"indentation is not content",
     "<t:a" T_NS ">\n  <t:b>x</t:b>\r\n\t<t:c/>\r</t:a>",
     "S1 S2 T[x] E2 S3 E3 E1 !-101"},
    {"white space without a line break is content",
     "<t:a" T_NS "> <t:b/>\t</t:a>", "S1 T[ ] S2 E2 T[\\u0009] E1 !-101"},
    {"a line break anywhere in the run decides",
     "<t:a" T_NS ">  <!--c-->\n <?p x?> </t:a>", "S1 E1 !-101"},
    {"white space and comments without a line break",
     "<t:a" T_NS "> <!--c--> </t:a>", "S1 T[  ] E1 !-101"},
    {"white space then text is all content", "<t:a" T_NS ">\n  x\n</t:a>",
     "S1 T[\\u000A  x\\u000A] E1 !-101"},
    // Fixed choice 2: one piece of content between two tags.
    {"comments and PIs do not split content", "<a>x<!--c-->y<?pi q?>z</a>",
     "S0 T[xyz] E0 !-101"},
    {"a comment alone is no content", "<a><!-- c --></a>", "S0 E0 !-101"},
    {"CDATA joins the content", "<a>x<![CDATA[<&>]]]]>y</a>",
     "S0 T[x<&>]]y] E0 !-101"},
    {"CDATA alone is content", "<a><![CDATA[\n]]></a>",
     "S0 T[\\u000A] E0 !-101"},
    {"references are decoded",
     "<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x1F600;</a>",
     "S0 T[<>&'\"AB\\uD83D\\uDE00] E0 !-101"},
    {"line ends are normalised", "<a>1\r\n2\r3\n4</a>",
     "S0 T[1\\u000A2\\u000A3\\u000A4] E0 !-101"},
    {"a lone ] and > are text", "<a>] ]> a>b</a>", "S0 T[] ]> a>b] E0 !-101"},
    // Fixed choice 3: an empty-element tag is a start and an end tag.
    {"empty element", "<t:a" T_NS "><t:b/><t:c x='1' /></t:a>",
     "S1 S2 E2 S3 E3 E1 !-101"},
    {"empty root", "<t:a" T_NS "/>", "S1 E1 !-101"},
    // Namespaces.
    {"default namespace",
     "<a xmlns='urn:t'><b/><x xmlns='urn:u'/><c xmlns=''/></a>",
     "S1 S2 E2 S11 E11 S0 E0 E1 !-101"},
    {"one name under many parents in one scope",
     "<u:r xmlns:u='urn:u'><u:a><u:x/></u:a><u:b><u:x/></u:b><u:x/></u:r>",
     "S0 S0 S11 E11 E0 S0 S11 E11 E0 S11 E11 E0 !-101"},
    {"one name with the default namespace undeclared between",
     "<a xmlns='urn:u'><b><x/></b><c xmlns=''><x/></c><x/></a>",
     "S0 S0 S11 E11 E0 S0 S0 E0 E0 S11 E11 E0 !-101"},
    {"a prefix declared for one sibling only",
     "<a><b xmlns:t='urn:u'><t:x/></b><c><t:x/></c></a>",
     "S0 S0 S11 E11 E0 S0 !-111"},
    {"a prefix redeclared inside",
     "<t:a" T_NS "><t:x xmlns:t='urn:u'><t:a/></t:x><t:a/></t:a>",
     "S1 S11 S0 E0 E11 S1 E1 E1 !-101"},
    {"a namespace with no map gives TagId 0",
     "<q:a xmlns:q='urn:other'><q:b/></q:a>", "S0 S0 E0 E0 !-101"},
    {"the local name must be in the map", "<t:zz" T_NS "/>", "S0 E0 !-101"},
    {"the xml prefix needs no declaration", "<a xml:lang='en'/>",
     "S0 E0 !-101"},
    // Prolog and epilog.
    {"declaration, comment, PI, doctype",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--c-->\n<?pi?>\n"
     "<!DOCTYPE a SYSTEM \"a.dtd\" [<!ELEMENT a ANY><!-- ] > --><!ATTLIST a x CDATA '>'>]>\n<a/>\n",
     "S0 E0 !-101"},
    {"nothing after the root is read", "<a/><b/>junk &bad; <", "S0 E0 !-101"},
    // Encodings and invalid bytes.
    {"UTF-8 byte order mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>",
     "S0 T[\\u00E9] E0 !-101"},
    {"invalid bytes become U+FFFD", "<a>x\xFFy\xC3z\xE2\x82</a>",
     "S0 T[x\\uFFFDy\\uFFFDz\\uFFFD] E0 !-101"},
    {"an encoded surrogate is invalid", "<a>\xED\xA0\x80</a>",
     "S0 T[\\uFFFD\\uFFFD\\uFFFD] E0 !-101"},
    {"a control byte becomes U+FFFD", std::string("<a>a\0b\x01</a>", 11),
     "S0 T[a\\uFFFDb\\uFFFD] E0 !-101"},
    {"four-byte UTF-8", "<a>\xF0\x9F\x98\x80</a>",
     "S0 T[\\uD83D\\uDE00] E0 !-101"},
    {"UTF-16 LE with byte order mark",
     std::string("\xFF\xFE<\0a\0>\0\xE9\0=\xD8\x00\xDE<\0/\0a\0>\0", 22),
     "S0 T[\\u00E9\\uD83D\\uDE00] E0 !-101"},
    {"UTF-16 BE with byte order mark",
     std::string("\xFE\xFF\0<\0a\0>\0\xE9\xDC\x00\0<\0/\0a\0>", 20),
     "S0 T[\\u00E9\\uFFFD] E0 !-101"},
    {"Latin-1 as declared",
     "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>",
     "S0 T[\\u00E9] E0 !-101"},
    // Failures, each with its own status; what comes before them is delivered.
    {"cut inside content", "<a><b>hello", "S0 S0 T[hello] !-107"},
    {"cut inside a tag", "<a><b x='1", "S0 !-107"},
    {"cut inside a comment in content", "<a>hi<!-- never", "S0 T[hi] !-107"},
    {"cut after a start tag", "<a>", "S0 !-107"},
    {"no element at all", " <!-- only --> ", "!-108"},
    {"empty data", "", "!-108"},
    {"mismatched end tag", "<a><b></a>", "S0 S0 !-109"},
    {"end tag of a prefixed name", "<t:a" T_NS "></a>", "S1 !-109"},
    {"attribute without a value", "<a><b c></b></a>", "S0 !-110"},
    {"]]> in text", "<a>x]]>y</a>", "S0 T[x] !-110"},
    {"-- in a comment", "<a><!-- a -- b --></a>", "S0 !-110"},
    {"< in an attribute value", "<a x='<'/>", "!-110"},
    {"a reference without ;", "<a>&amp </a>", "S0 T[] !-110"},
    {"a declaration not at the start", " <?xml version='1.0'?><a/>", "!-110"},
    {"two colons in a name", "<a:b:c xmlns:a='urn:t'/>", "!-110"},
    {"undeclared element prefix", "<a><p:b/></a>", "S0 !-111"},
    {"undeclared attribute prefix", "<a p:x='1'/>", "!-111"},
    {"undeclared prefix after a declared one of its length",
     "<a xmlns:p='urn:t' p:x='1' q:y='2'/>", "!-111"},
    {"one prefix on every attribute", "<a xmlns:p='urn:t' p:x='1' p:y='2'/>",
     "S0 E0 !-101"},
    {"undefined entity", "<a>x&nbsp;</a>", "S0 T[x] !-112"},
    {"entities declared in the doctype stay undefined",
     "<!DOCTYPE a [<!ENTITY e 'boom'>]><a>&e;</a>", "S0 T[] !-112"},
    {"undefined entity in an attribute", "<a x='&e;'/>", "!-112"},
    {"reference to NUL", "<a>&#0;</a>", "S0 T[] !-113"},
    {"reference to a surrogate", "<a>&#xD800;</a>", "S0 T[] !-113"},
    {"reference beyond Unicode", "<a>&#99999999999;</a>", "S0 T[] !-113"},
    {"duplicate attribute", "<a x='1' y='2' x='3'/>", "!-114"},
    {"duplicate attribute under two prefixes",
     "<a xmlns:p='urn:t' xmlns:q='urn:t' p:x='1' q:x='2'/>", "!-114"},
    {"duplicate attribute under one prefix",
     "<a xmlns:p='urn:t' p:x='1' p:y='2' p:x='3'/>", "!-114"},
    {"same local name, two namespaces", "<a xmlns:p='urn:t' x='1' p:x='2'/>",
     "S0 E0 !-101"},
    {"names of one length differ", "<a ab='1' ac='2' bc='3' ab2='4'/>",
     "S0 E0 !-101"},
    {"duplicate among many attributes",
     "<a a='1' b='2' c='3' d='4' e='5' f='6' c='7'/>", "!-114"},
    {"duplicate among more than sixteen",
     "<a a='' b='' c='' d='' e='' f='' g='' h='' i='' j='' k='' l='' m='' "
     "n='' o='' p='' q='' a=''/>",
     "!-114"},
    {"unsupported encoding", "<?xml version='1.0' encoding='EBCDIC-US'?><a/>",
     "!-117"},
    // The byte order mark wins over the declaration.
    {"UTF-8 mark, Latin-1 declared",
     "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xC3\xA9</a>",
     "S0 T[caf\\u00E9] E0 !-101"},
    {"UTF-8 mark, UTF-16 declared",
     "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-16'?><a>\xC3\xA9</a>",
     "S0 T[\\u00E9] E0 !-101"},
    {"UTF-16 LE mark, Latin-1 declared",
     Utf16("\xFF\xFE", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>",
           false),
     "S0 T[\\u00E9] E0 !-101"},
    {"UTF-16 BE mark, UTF-8 declared",
     Utf16("\xFE\xFF", "<?xml version='1.0' encoding='UTF-8'?><a>\xE9</a>",
           true),
     "S0 T[\\u00E9] E0 !-101"},
    {"UTF-16 without a mark, UTF-8 declared",
     Utf16("", "<?xml version='1.0' encoding='UTF-8'?><a>\xE9</a>", false),
     "S0 T[\\u00E9] E0 !-101"},
    {"UTF-32 declared", "<?xml version='1.0' encoding='UTF-32'?><a/>", "!-117"},
    {"UTF-32 LE with its mark",
     std::string("\xFF\xFE\0\0<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 20), "!-117"},
    {"UTF-32 BE without a mark",
     std::string("\0\0\0<\0\0\0a\0\0\0/\0\0\0>", 16), "!-117"},
    {"EBCDIC", "\x4C\x6F\xA7\x94\x93\x40\xA5\x85", "!-117"},
    {"text before the root", "x<a/>", "!-119"},
    {"CDATA before the root", "<![CDATA[x]]><a/>", "!-119"},
};

// With few bytes a read, markup such as <!-- and ]]>, the CR LF pair, multi-byte characters and
// the byte order mark all arrive in pieces. The expected log is the same for every n, so where a
// read happens to end must not show in the events.
TEST(ReaderEvents, EveryCaseAtEveryReadSize) {
  for (const Case& c : kCases) {
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u}) {
      SCOPED_TRACE(std::string(c.what) + ", bytes per read " +
                   std::to_string(n));
      // Reading uses up the document and a failure sticks to its reader, so each combination gets
      // a fresh Session.
      Session s(c.xml, n);
      EXPECT_EQ(ReadAll(s), c.events);
    }
  }
}

// Runs the same table with ask_twice on and expects the same logs: asking again for content, or
// saving and restoring in front of it, must add no event and lose none. Rows that fail inside
// their content are covered too, as the failure comes only when that content is read.
TEST(ReaderEvents, UnreadContentStaysNextAlsoAfterARestore) {
  for (const Case& c : kCases) {
    for (uint32_t n : {0u, 1u, 3u}) {
      SCOPED_TRACE(std::string(c.what) + ", bytes per read " +
                   std::to_string(n));
      Session s(c.xml, n);
      EXPECT_EQ(ReadAll(s, 256, true), c.events);
    }
  }
}

// The text is nine units: x, a pair, y, two pairs, z. At capacity 2 a first chunk of x and the
// high surrogate would fill the buffer, so it must stop after x; ReadAll checks this on every
// chunk. At capacity 3 full chunks happen to fall on whole characters: x and a pair, y and a pair,
// a pair and z.
TEST(ReaderEvents, SmallCapacitiesGiveTheSameText) {
  // Capacity 2 and 3 with surrogate pairs: a chunk ends before a high
  // surrogate rather than on it.
  const std::string xml =
      "<a>x\xF0\x9F\x98\x80y\xF0\x9F\x98\x80\xF0\x9F\x98\x80z</a>";
  for (uint32_t cap : {2u, 3u, 256u}) {
    SCOPED_TRACE(cap);
    Session s(xml, 0);
    EXPECT_EQ(ReadAll(s, cap),
              "S0 T[x\\uD83D\\uDE00y\\uD83D\\uDE00\\uD83D\\uDE00z] E0 !-101");
  }
}

TEST(ReaderEvents, CapacityOneCannotHoldAPair) {
  Session s("<a>\xF0\x9F\x98\x80</a>", 0);
  TagInfo tag{};
  // The count starts at 7, so the 0 expected after the refused call must have been written by that
  // call.
  uint32_t second = 0, count = 7;
  uint16_t buffer[1];
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlContentNext);
  // A pair is not split, so one unit of room is an error with a count of 0. A caller that loops on
  // the count alone would take this for the end of the content; the status has to be looked at as
  // well.
  EXPECT_EQ(UTXMLReadContent(s.state, 1, buffer, 1, &count),
            kXmlBufferTooSmall);
  EXPECT_EQ(count, 0u);
  // Not a failure of the document: a larger buffer reads on.
  uint16_t big[4];
  // The refused call used up nothing: the same pair comes whole, 0xD83D first and two units in
  // all.
  EXPECT_EQ(UTXMLReadContent(s.state, 1, big, 4, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(big[0], 0xD83D);
}

TEST(ReaderEvents, ContentNextKeepsTheTagAndEndOfDataRepeats) {
  Session s("<t:a" T_NS "><t:b>x<![CDATA[y]]>z</t:b></t:a>", 0);
  TagInfo tag{};
  // Starts at 99 to show that the call writes 0 through this pointer.
  uint32_t second = 99;
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  EXPECT_EQ(second, 0u);
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  EXPECT_EQ(tag.tag_id, 2u);
  // The last tag is the start of t:b. It must still stand in tag after each 101 below, so a caller
  // can tell from it which element the content belongs to.
  const TagInfo before = tag;
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlContentNext);
  EXPECT_EQ(std::memcmp(&tag, &before, sizeof tag), 0);
  // Not read at all, the content is still next.
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlContentNext);
  EXPECT_EQ(std::memcmp(&tag, &before, sizeof tag), 0);
  // Once some of it is read, the next tag passes over the rest, also from a
  // position saved there.
  uint16_t unit = 0;
  uint32_t one = 0;
  // Takes one unit of the piece xyz, which is made of text, CDATA and text again. From here the
  // content counts as begun, which changes what UTXMLReadNextTag does: no further 101 for this
  // piece, but the tag after it.
  ASSERT_EQ(UTXMLReadContent(s.state, 1, &unit, 1, &one), 0);
  ASSERT_EQ(one, 1u);
  EXPECT_EQ(unit, 'x');
  VwSaveData partly{};
  // The saved block has to carry the fact that the content was begun. Without it the call after
  // the restore would answer kXmlContentNext for the rest, yz, instead of the end tag of t:b.
  ASSERT_EQ(UTXMLGetStateInfo(s.state, &partly), 0);
  ASSERT_EQ(UTXMLRestoreStateInfo(s.state, &partly), 0);
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  EXPECT_EQ(tag.tag_id, 2u);
  EXPECT_EQ(tag.flags, PAGES_TAG_FLAG_END);
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  EXPECT_EQ(tag.tag_id, 1u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlEndOfData);
  // After a content reading that has ended, more calls give nothing.
  uint16_t buffer[8];
  uint32_t count = 5;
  // Asking for content where none is next is not an error: the status is 0 and the count is set to
  // 0, here from 5.
  EXPECT_EQ(UTXMLReadContent(s.state, 1, buffer, 8, &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST(ReaderEvents, FailuresStick) {
  Session s("<a></b><c/>", 0);
  TagInfo tag{};
  uint32_t second = 0;
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  EXPECT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlMismatchedEndTag);
  EXPECT_EQ(tag.tag_id, 0u);
  // A failure belongs to the reader and not to the one call: the next asking gives the same status
  // rather than going on to <c/>, and so does a skip.
  EXPECT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlMismatchedEndTag);
  EXPECT_EQ(UTXMLSkipTag(s.state, tag), kXmlMismatchedEndTag);
}

// --- attributes ------------------------------------------------------------

struct AttrCase {
  // A C string, so the documents of this table cannot hold zero bytes.
  const char* xml;
  // The number given at UTXMLAddTagMap: 7 for urn:t and 8 for urn:u. 0 asks for an attribute in no
  // namespace, and 99 is a number that was not registered.
  uint32_t ns;
  const char* local;
  const char* value;  // null: absent
};

// In the second row a literal tab and a literal CR LF each become one space, while &#10; stays a
// line feed. A match goes by URI, so v:s is found under 7 when v is bound to urn:t. The default
// namespace does not reach attributes: with xmlns='urn:t' a plain s is found under 0 and not under
// 7. The literal with \x01 is split in two because a hex escape would otherwise swallow the
// letters a to f after it.
const AttrCase kAttrCases[] = {
    {"<a xmlns:t='urn:t' t:string='Hello'/>", 7, "string", "Hello"},
    {"<a xmlns:t='urn:t' t:s=\"a\tb\r\nc&amp;&#10;&lt;\"/>", 7, "s",
     "a b c&\\u000A<"},
    {"<a xmlns:t='urn:t' t:s=''/>", 7, "s", ""},
    {"<a xmlns:t='urn:t' xmlns:v='urn:t' v:s='via v'/>", 7, "s", "via v"},
    {"<a xmlns:t='urn:t' t:s='x'/>", 8, "s", nullptr},
    {"<a xmlns:t='urn:t' s='plain'/>", 7, "s", nullptr},
    {"<a xmlns:t='urn:t' s='plain'/>", 0, "s", "plain"},
    {"<a xmlns='urn:t' s='plain'/>", 7, "s", nullptr},
    {"<a xmlns:t='urn:t' t:s='\xC3\xA9\xF0\x9F\x98\x80\xFF'/>", 7, "s",
     "\\u00E9\\uD83D\\uDE00\\uFFFD"},
    {"<a xmlns:t='urn:t' t:s='x'/>", 99, "s", nullptr},
    // Printable ASCII is taken eight bytes at a time: what ends the run at
    // each place around those blocks still decodes as it does alone.
    {"<a xmlns:t='urn:t' t:s='abcdefgh'/>", 7, "s", "abcdefgh"},
    {"<a xmlns:t='urn:t' t:s='abcdefghijklmnopq'/>", 7, "s",
     "abcdefghijklmnopq"},
    {"<a xmlns:t='urn:t' t:s='abcdefg&amp;hijklmn'/>", 7, "s",
     "abcdefg&hijklmn"},
    {"<a xmlns:t='urn:t' t:s='abcdefgh\tX'/>", 7, "s", "abcdefgh X"},
    {"<a xmlns:t='urn:t' t:s='abcdefgh\r\nz'/>", 7, "s", "abcdefgh z"},
    {"<a xmlns:t='urn:t' t:s='abcdefghi\xC3\xA9'/>", 7, "s",
     "abcdefghi\\u00E9"},
    {"<a xmlns:t='urn:t' t:s='abcdefghijklmno\xFF'/>", 7, "s",
     "abcdefghijklmno\\uFFFD"},
    {"<a xmlns:t='urn:t' t:s='\x01"
     "abcdefgh'/>",
     7, "s", "\\uFFFDabcdefgh"},
    {"<a xmlns:t='urn:t' t:s='abcdefgh&#x1F600;ijklmnop'/>", 7, "s",
     "abcdefgh\\uD83D\\uDE00ijklmnop"},
};

TEST(ReaderAttributes, LookUpByNamespaceNumberAndLocalName) {
  for (const AttrCase& c : kAttrCases) {
    for (uint32_t n : {0u, 1u, 3u}) {
      SCOPED_TRACE(std::string(c.xml) + " / " + c.local + " / read size " +
                   std::to_string(n));
      Session s(c.xml, n);
      TagInfo tag{};
      uint32_t second = 0;
      ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
      // Both results start with values that no answer can have: an address that is not a string,
      // and 77. A call that left them alone for an absent attribute would fail the checks for null
      // and 0.
      const uint16_t* value = reinterpret_cast<const uint16_t*>(1);
      uint32_t length = 77;
      // The status is 0 for an absent attribute too; null in value is what tells absent from
      // empty. An empty attribute gives a pointer to a closing zero and length 1.
      ASSERT_EQ(UTXMLGetAttribute(s.state, c.ns, c.local, &value, &length), 0);
      if (c.value == nullptr) {
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(length, 0u);
      } else {
        ASSERT_NE(value, nullptr);
        ASSERT_GE(length, 1u);
        EXPECT_EQ(value[length - 1], 0);  // the length counts the closing zero
        EXPECT_EQ(Units(std::vector<uint16_t>(value, value + length - 1)),
                  c.value);
      }
    }
  }
}

// A lookup may come long after its tag was read. With 600000 units of content read in between, the
// reader cannot rely on the tag's bytes still being in its window.
TEST(ReaderAttributes, StayReadableAfterTheWindowMoves) {
  // The attribute's tag lies at the end of the first window; the content
  // after it makes the window move on before the lookup.
  std::string xml =
      "<r xmlns:t='urn:t'>" + std::string(300000, 'x') + "<a t:s='kept'>";
  xml += std::string(600000, 'y') + "</a></r>";
  Session s(xml, 0);
  TagInfo tag{};
  uint32_t second = 0;
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlContentNext);
  uint16_t buffer[256];
  uint32_t count = 0;
  // One chunk read, the next tag passes over the rest of the content.
  ASSERT_EQ(UTXMLReadContent(s.state, 1, buffer, 256, &count), 0);
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlContentNext);
  uint64_t total = 0;
  while (UTXMLReadContent(s.state, 1, buffer, 256, &count) == 0 && count != 0)
    total += count;
  EXPECT_EQ(total, 600000u);
  const uint16_t* value = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(UTXMLGetAttribute(s.state, 7, "s", &value, &length), 0);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(Units(std::vector<uint16_t>(value, value + length - 1)), "kept");
  // The next tag ends the attributes' life.
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  ASSERT_EQ(UTXMLGetAttribute(s.state, 7, "s", &value, &length), 0);
  EXPECT_EQ(value, nullptr);
}

// Looks up the long value first and the short one second, so anything left over from the first
// would show in the second. The lengths include the closing zero: 20 characters give 21, xy gives
// 3 with the zero at index 2.
TEST(ReaderAttributes, AShortValueAfterALongOneHasItsOwnLength) {
  Session s("<a xmlns:t='urn:t' t:l='0123456789abcdefghij' t:s='xy'/>", 0);
  TagInfo tag{};
  uint32_t second = 0;
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  const uint16_t* value = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(UTXMLGetAttribute(s.state, 7, "l", &value, &length), 0);
  EXPECT_EQ(length, 21u);
  ASSERT_EQ(UTXMLGetAttribute(s.state, 7, "s", &value, &length), 0);
  ASSERT_NE(value, nullptr);
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(value[2], 0);
  EXPECT_EQ(Units(std::vector<uint16_t>(value, value + 2)), "xy");
}

// --- namespaces --------------------------------------------------------------

// The value of the attribute (ns, local) of the tag read last, "-" if absent.
std::string Attribute(Session& s, uint32_t ns, const char* local) {
  const uint16_t* value = nullptr;
  uint32_t length = 0;
  // Checked with EXPECT because GoogleTest's ASSERT macros return without a value and cannot stand
  // in a function that returns a string. After a failed call value is normally still null and the
  // answer is "-".
  EXPECT_EQ(UTXMLGetAttribute(s.state, ns, local, &value, &length), 0);
  // "-" stands for absent and an empty attribute gives an empty string, so the test documents must
  // not use "-" as a value.
  if (value == nullptr) return "-";
  return Units(std::vector<uint16_t>(value, value + length - 1));
}

// Reads start tags until one with the attribute local in either test
// namespace; answers "t=..." or "u=...", or the status that ended it.
std::string NextPrefixed(Session& s, const char* local) {
  TagInfo tag{};
  uint32_t second = 0;
  // Passes over elements without the attribute and over end tags. Any status but 0 ends the loop,
  // and kXmlContentNext is one of them, so the documents given to this helper must have no content
  // between their tags.
  for (;;) {
    const int16_t st = UTXMLReadNextTag(s.state, &tag, &second);
    if (st != 0) return "!" + std::to_string(st);
    if (tag.flags & PAGES_TAG_FLAG_END) continue;
    const std::string t = Attribute(s, 7, local), u = Attribute(s, 8, local);
    // The lookup itself shows how the prefix was resolved: p:x is found under 7 if p meant urn:t
    // at that element and under 8 if it meant urn:u.
    if (t != "-") return "t=" + t;
    if (u != "-") return "u=" + u;
  }
}

TEST(ReaderNamespaces, PrefixesResolveInTheirScopeAlsoAfterJumps) {
  // p is urn:t at the root, urn:u inside a, urn:t again inside a's c; b and
  // the root's later children see the root's. Each element says in its
  // attribute what p must resolve to there.
  const std::string xml =
      "<r xmlns:p='urn:t' xmlns:q='urn:u'>"
      "<a xmlns:p='urn:u'><e p:x='u1'/><c xmlns:p='urn:t'><e p:x='t2'/></c><e p:x='u3' q:y='u'/></a>"
      "<b><e p:x='t4'/><a><e p:x='t5'/></a></b>"
      "<a xmlns:p='urn:u'><e p:x='u6'/></a><e p:x='t7'/></r>";
  for (uint32_t n : {0u, 1u, 3u}) {
    SCOPED_TRACE("bytes per read " + std::to_string(n));
    Session s(xml, n);
    // before[k] is the position from which element k is found, with k counted from 1 as in the
    // values u1 to t7; its answer is seen[k - 1]. Index 0 of before stays unused.
    std::vector<VwSaveData> before(8);
    std::vector<std::string> seen;
    for (int k = 1; k <= 7; ++k) {
      ASSERT_EQ(UTXMLGetStateInfo(s.state, &before[k]), 0);
      seen.push_back(NextPrefixed(s, "x"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"u=u1", "t=t2", "u=u3", "t=t4",
                                              "t=t5", "u=u6", "t=t7"}));
    EXPECT_EQ(NextPrefixed(s, "x"), "!-101");
    // Jumps back and forth between the scopes give each element its own
    // bindings again.
    for (int k : {2, 7, 1, 5, 3, 6, 4, 2}) {
      SCOPED_TRACE("back to " + std::to_string(k));
      ASSERT_EQ(UTXMLRestoreStateInfo(s.state, &before[k]), 0);
      EXPECT_EQ(NextPrefixed(s, "x"), seen[k - 1]);
    }
  }
}

TEST(ReaderNamespaces, SiblingsInAnyOrderKeepTheirNamesAndNamespaces) {
  // Siblings met in one order under one p come in others under the next;
  // a t:a or t:b that declares t to be urn:u is another element (TagId 0
  // there), and the t:a or t:b after it is the root's again.
  const std::string xml =
      "<r xmlns:t='urn:t' xmlns:u='urn:u'>"
      "<p><t:a/><t:b/><u:x/></p>"
      "<p><t:b/><t:a/><u:x/><t:a/></p>"
      "<p><t:a xmlns:t='urn:u'/><t:b/><t:a/></p>"
      "<p><t:a/><t:b xmlns:t='urn:u'/><t:b/><t:c><t:a/></t:c></p></r>";
  for (uint32_t n : {0u, 1u}) {
    SCOPED_TRACE("bytes per read " + std::to_string(n));
    Session s(xml, n);
    // The first four lines of the expected log follow the four p elements, with the root's S0 in
    // front of the first and its E0 at the end of the last. In the third, S0 E0 is the t:a that
    // binds t to urn:u, whose map has no a; the t:a two places on is S1 again.
    EXPECT_EQ(ReadAll(s),
              "S0 S0 S1 E1 S2 E2 S11 E11 E0 "
              "S0 S2 E2 S1 E1 S11 E11 S1 E1 E0 "
              "S0 S0 E0 S2 E2 S1 E1 E0 "
              "S0 S1 E1 S0 E0 S2 E2 S3 S1 E1 E3 E0 E0 !-101");
  }
}

// At the root even numbers are bound to urn:u and odd ones to urn:t; a then rebinds n1 and b
// rebinds n2. Inside b the loop visits 0, 7, 14 and so on, so n7 must answer t=7 and n14 u=14.
TEST(ReaderNamespaces, ManyDeclarationsInScope) {
  // Thousands of prefixes at the root and redeclared on the way down: each
  // attribute resolves to the innermost declaration of its prefix.
  std::string xml = "<r";
  for (int i = 0; i < 3000; ++i)
    xml +=
        " xmlns:n" + std::to_string(i) + "='urn:" + (i % 2 ? "t" : "u") + "'";
  xml += "><a xmlns:n1='urn:u'><b xmlns:n2='urn:t'>";
  for (int i = 0; i < 3000; i += 7)
    xml += "<e n" + std::to_string(i) + ":x='" + std::to_string(i) + "'/>";
  xml += "</b></a><e n1:x='last'/></r>";
  Session s(xml, 0);
  for (int i = 0; i < 3000; i += 7) {
    // Mirrors the bindings in force inside b: n2 is urn:t there and n1 is urn:u, against the odd
    // and even rule that holds for the rest.
    const bool t = i == 2 || (i != 1 && i % 2 == 1);
    ASSERT_EQ(NextPrefixed(s, "x"),
              std::string(t ? "t=" : "u=") + std::to_string(i))
        << i;
  }
  // This element stands after </b></a>, so the rebinding of n1 in a has ended and the root's urn:t
  // counts again.
  EXPECT_EQ(NextPrefixed(s, "x"), "t=last");
}

// --- skipping --------------------------------------------------------------

TEST(ReaderSkip, PassesOverTheWholeElement) {
  for (uint32_t n : {0u, 1u, 4u}) {
    SCOPED_TRACE(n);
    Session s("<t:a" T_NS
              "><t:b>x<t:c>y<![CDATA[</t:b>]]></t:c><t:b/>z</t:b>w<t:c/></t:a>",
              n);
    TagInfo tag{};
    uint32_t second = 0;
    ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
    ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
    ASSERT_EQ(tag.tag_id, 2u);
    // Skips from the start tag of the outer t:b to its own end tag. Two things inside must not end
    // the skip early: the text </t:b> within the CDATA section, and the nested empty t:b. The
    // element's text goes with it, so the next event is the content w.
    ASSERT_EQ(UTXMLSkipTag(s.state, tag), 0);
    // ReadAll takes the Session by reference and goes on from the current position, so its log
    // holds just what the skip left.
    EXPECT_EQ(ReadAll(s), "T[w] S3 E3 E1 !-101");
  }
}

TEST(ReaderSkip, EmptyElementAndEndTag) {
  Session s("<t:a" T_NS "><t:b/><t:c/></t:a>", 0);
  TagInfo tag{};
  uint32_t second = 0;
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  ASSERT_EQ(UTXMLSkipTag(s.state, tag), 0);  // its end tag goes with it
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  EXPECT_EQ(tag.tag_id, 3u);
  // The start of an empty element carries no flag of its own. A caller cannot see from it that the
  // element is empty; the end tag simply follows as the next event.
  EXPECT_EQ(tag.flags, 0u);
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  ASSERT_EQ(tag.flags, PAGES_TAG_FLAG_END);
  EXPECT_EQ(UTXMLSkipTag(s.state, tag), 0);  // an end tag: nothing happens
  EXPECT_EQ(ReadAll(s), "E1 !-101");
}

TEST(ReaderSkip, SkippingTheRootEndsTheData) {
  // The root holds an element and text, and the skip takes both along with the root's end tag, so
  // the next asking gives the end of the data and not an E0.
  Session s("<a><b/>text</a>", 0);
  TagInfo tag{};
  uint32_t second = 0;
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  ASSERT_EQ(UTXMLSkipTag(s.state, tag), 0);
  EXPECT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlEndOfData);
}

// The first document is 9001 levels deep, counting r, and the skip passes over it; the sibling f
// is then read as usual. The nested elements are skipped without being delivered, yet they count
// towards the depth limit.
TEST(ReaderSkip, DeepNestingIsIterativeAndBounded) {
  std::string deep;
  for (int i = 0; i < 9000; ++i) deep += "<e>";
  std::string xml = "<r>" + deep + "x";
  for (int i = 0; i < 9000; ++i) xml += "</e>";
  xml += "<f/></r>";
  Session s(xml, 0);
  TagInfo tag{};
  uint32_t second = 0;
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  ASSERT_EQ(UTXMLSkipTag(s.state, tag), 0);
  EXPECT_EQ(ReadAll(s), "S0 E0 E0 !-101");

  std::string too_deep;
  // There are no end tags, so without a depth limit the skip would run to the end of the data and
  // give kXmlTruncated. The status expected shows that the limit is met first, within 10001
  // levels.
  for (int i = 0; i < 10001; ++i) too_deep += "<e>";
  Session d(too_deep, 0);
  ASSERT_EQ(UTXMLReadNextTag(d.state, &tag, &second), 0);
  EXPECT_EQ(UTXMLSkipTag(d.state, tag), kXmlTooDeep);
}

// The data ends three elements deep, in text that is being skipped. The skip itself reports the
// truncation; the caller need not ask for another tag to learn of it.
TEST(ReaderSkip, CutShortWhileSkipping) {
  Session s("<a><b><c>text", 0);
  TagInfo tag{};
  uint32_t second = 0;
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  EXPECT_EQ(UTXMLSkipTag(s.state, tag), kXmlTruncated);
}

// --- limits, streams and the state block --------------------------------

TEST(ReaderLimits, WindowPathAndDepthCaps) {
  {
    // A tag is held whole: one larger than the window cannot be read.
    const std::string xml = "<a><b x='" + std::string(5000, 'v') + "'/></a>";
    MemoryStream m(xml);
    Limits limits;
    limits.max_window = 1024;
    // Built directly because UTXMLInit takes no Limits. The stream is declared before the reader,
    // so it is destroyed after it.
    Reader r(m.host(), limits);
    TagInfo tag{};
    ASSERT_EQ(r.ReadNextTag(&tag), 0);
    EXPECT_EQ(r.ReadNextTag(&tag), kXmlTokenTooLarge);
    // The window must not grow past its limit even when a tag asks for more; the capacity may be
    // one above max_window.
    EXPECT_LE(r.WindowCapacity(), 1025u);
  }
  {
    // Long content streams through a small window.
    const std::string xml = "<a>" + std::string(50000, 't') + "</a>";
    MemoryStream m(xml);
    Limits limits;
    limits.max_window = 1024;
    Reader r(m.host(), limits);
    TagInfo tag{};
    ASSERT_EQ(r.ReadNextTag(&tag), 0);
    ASSERT_EQ(r.ReadNextTag(&tag), kXmlContentNext);
    uint16_t buffer[256];
    uint32_t count = 0;
    size_t total = 0;
    while (r.ReadContent(buffer, 256, &count) == 0 && count != 0)
      total += count;
    EXPECT_EQ(total, 50000u);
    EXPECT_EQ(r.ReadNextTag(&tag), 0);
  }
  {
    std::string xml = "<r>";
    for (int i = 0; i < 200; ++i) xml += "<e" + std::to_string(i) + "/>";
    xml += "</r>";
    MemoryStream m(xml);
    Limits limits;
    // Each different path takes one node. The root takes the first and e0 to e98 the other 99, so
    // the start tag of e99 fails. An empty element gives two successful reads, hence 1 + 2 * 99 =
    // 199.
    limits.max_nodes = 100;
    Reader r(m.host(), limits);
    TagInfo tag{};
    int16_t st;
    int reads = 0;
    while ((st = r.ReadNextTag(&tag)) == 0) ++reads;
    EXPECT_EQ(st, kXmlTooManyPaths);
    EXPECT_EQ(reads,
              1 + 2 * 99);  // the root, then 99 elements of their own path
  }
  {
    // Repeated paths cost nothing: one node each.
    std::string xml = "<r>";
    for (int i = 0; i < 5000; ++i) xml += "<p><s>x</s></p>";
    xml += "</r>";
    MemoryStream m(xml);
    Reader r(m.host());
    TagInfo tag{};
    int16_t st;
    uint16_t buffer[16];
    uint32_t count = 0;
    // The inner loop reads each piece of content to its end and leaves st at kXmlContentNext,
    // which sends the outer loop back for the next tag. A failure while reading content leaves the
    // inner loop, and the sticky status then ends the outer one.
    while ((st = r.ReadNextTag(&tag)) == 0 || st == kXmlContentNext) {
      while (st == kXmlContentNext && r.ReadContent(buffer, 16, &count) == 0 &&
             count != 0) {
      }
    }
    EXPECT_EQ(st, kXmlEndOfData);
    // The three paths are r, p in r, and s in p, however often the elements repeat.
    EXPECT_EQ(r.PathCount(), 3u);
  }
}

// --- long runs between tags
// ---------------------------------------------------

// One step of a reading through the Reader itself: a tag, or one chunk of at
// most 7 units of content; *content tells whether content comes next.
std::string Step(Reader& r, bool* content) {
  // *content goes both ways: on entry it chooses between a chunk and a tag, on return it tells
  // what the next step is. It is the caller's own state and not the reader's, so whoever restores
  // a position must also put back the flag that belongs to it. The empty chunk that ends a piece
  // is a step too, written C0[].
  if (*content) {
    uint16_t buffer[7];
    uint32_t count = 0;
    const int16_t s = r.ReadContent(buffer, 7, &count);
    *content = s == 0 && count != 0;
    return "C" + std::to_string(s) + "[" +
           Units(std::vector<uint16_t>(buffer, buffer + count)) + "] ";
  }
  TagInfo tag{};
  const int16_t s = r.ReadNextTag(&tag);
  *content = s == kXmlContentNext;
  if (s == kXmlContentNext) return "N ";
  if (s != 0) return "!" + std::to_string(s) + " ";
  return (tag.flags & PAGES_TAG_FLAG_END ? "E" : "S") +
         std::to_string(tag.tag_id) + " ";
}

// The events of the whole reading, as ReadAll writes them (content joined).
std::string Events(const std::vector<std::string>& steps) {
  std::string log, text;
  bool in_text = false;
  for (const std::string& st : steps) {
    if (st[0] == 'N') continue;
    if (st[0] == 'C') {
      // Cuts the text out of a step: C0[abc] with its space is 8 characters and the bracket is at
      // 2, so 8 - 2 - 3 = 3 characters follow it. The first bracket is the right one even when the
      // text holds others, since only the status stands before it.
      const size_t open = st.find('[');
      text += st.substr(open + 1, st.size() - open - 3);
      in_text = true;
      // A failed chunk starts with C-, so its second character is not 0. C-110[] after the text x
      // gives T[x] !-110, as ReadAll writes a failure inside content. in_text is cleared so that
      // the text is not written a second time.
      if (st[1] != '0')
        log += "T[" + text + "] !" + st.substr(1, open - 1) + " ",
            in_text = false;
      continue;
    }
    // Text is collected over the chunks and written when the next tag or final status comes. A
    // complete reading ends on such a step or on a failed chunk, so none is left over.
    if (in_text) log += "T[" + text + "] ";
    in_text = false;
    text.clear();
    log += st;
  }
  // Each word ends in a space, while the expected logs stop after the status; the last space goes.
  if (!log.empty()) log.pop_back();
  return log;
}

// Puts the little-endian mark in front itself, so the document passed in must not begin with one.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Reads each document step by step, saving the position before every step, and then goes back to
// those positions and compares what follows. The runs are longer than the small limits below:
// lines is 6000 characters and body 10000, against a window of 4096 and a held run of 64.
TEST(ReaderLongRuns, PassedOverInASmallWindowAndResumedExactly) {
  const std::string spaces(3000, ' ');
  const std::string lines = Repeat("\n ", 3000);
  const std::string body(10000, 'c');
  struct LongCase {
    const char* what;
    std::string xml;
    std::string events;
  };
  // White space with a line break is content if text follows in the same piece and nothing if a
  // tag does, so the reader learns which only at the end of the run. In the comment rows, -a
  // repeated before --> is legal, but a- repeated makes the end a--->, where -- is not followed by
  // > and the status is -110.
  const LongCase cases[] = {
      {"white space between tags",
       "<t:a" T_NS ">" + lines + "<t:b/>" + lines + "</t:a>" + lines,
       "S1 S2 E2 E1 !-101"},
      {"white space then text is content", "<a>\n" + spaces + "x</a>",
       "S0 T[\\u000A" + spaces + "x] E0 !-101"},
      {"white space without a line break is content",
       "<a>" + spaces + "<b/></a>", "S0 T[" + spaces + "] S0 E0 E0 !-101"},
      {"a comment between tags", "<a>\n<!--" + body + "-->\n<b/></a>",
       "S0 S0 E0 E0 !-101"},
      {"a comment inside content", "<a>x<!--" + body + "-->y</a>",
       "S0 T[xy] E0 !-101"},
      {"dashes at every boundary", "<a>x<!--" + Repeat("-a", 5000) + "-->y</a>",
       "S0 T[xy] E0 !-101"},
      {"-- at the end of a long comment",
       "<a>x<!--" + Repeat("a-", 5000) + "-->y</a>", "S0 T[x] !-110"},
      {"a processing instruction between tags",
       "<a>\n<?pi " + body + "?>\n</a>", "S0 E0 !-101"},
      {"question marks at every boundary",
       "<a>x<?pi " + Repeat("?a", 5000) + "?>y</a>", "S0 T[xy] E0 !-101"},
      {"the prolog",
       "<?xml version='1.0'?>\n<!--" + body + "-->\n<?pi " + body + "?>" +
           lines + "<a/>",
       "S0 E0 !-101"},
      {"white space, a comment, then text",
       "<a>\n" + spaces + "<!--" + body + "--> z</a>",
       "S0 T[\\u000A" + spaces + " z] E0 !-101"},
      {"a long run in UTF-16",
       Utf16Le("<a>\n" + spaces + "<!--" + body + "-->x</a>"),
       "S0 T[\\u000A" + spaces + "x] E0 !-101"},
      {"-- in a long comment", "<a>\n<!--" + body + "--x-->\n</a>", "S0 !-110"},
      {"a long comment cut short", "<a>\n<!--" + body, "S0 !-107"},
  };
  for (const LongCase& c : cases) {
    for (uint32_t n : {0u, 1u, 3u}) {
      for (bool small : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", bytes per read " +
                     std::to_string(n) + (small ? ", small window" : ""));
        MemoryStream m(c.xml, n);
        Limits limits;
        if (small) {
          // The window holds 4096 and the held run 64, so a run of 3000 spaces is far past the
          // second limit and must still be delivered unit for unit when it turns out to be
          // content.
          limits.max_window = 4096;
          limits.max_held_run = 64;
        }
        Reader r(m.host(), limits);
        ASSERT_EQ(r.AddTagMap("urn:t", 7, kMapT, 3), 0);
        // The reading, with the position saved before every step.
        std::vector<std::string> steps;
        // The saved positions are plain byte arrays of the size the service promises its callers,
        // kept apart from the reader, so they can be restored in any order after the reading has
        // ended.
        std::vector<std::array<uint8_t, PAGES_READER_SAVED_STATE_SIZE>> blocks;
        std::vector<bool> before;
        bool content = false;
        // The limit stops a reading that makes no progress. The longest runs here are about 3000
        // units, some 430 chunks of 7, so a correct reading stays well below it.
        while (steps.size() < 10000) {
          blocks.emplace_back();
          ASSERT_EQ(r.GetState(blocks.back().data()), 0);
          before.push_back(content);
          steps.push_back(Step(r, &content));
          // A reading ends with a status step, which starts with !, or with a failed chunk, which
          // starts with C-. Either is stored before the loop stops, so it is part of what is
          // compared after a restore.
          if (steps.back()[0] == '!' ||
              (steps.back()[0] == 'C' && steps.back()[1] == '-'))
            break;
        }
        EXPECT_EQ(Events(steps), c.events);
        if (small) {
          EXPECT_LE(r.WindowCapacity(), 4097u);
        }
        // Every position restored gives the same steps from there on.
        for (size_t i = 0; i < steps.size(); i += small ? 1 : 97) {
          ASSERT_EQ(r.RestoreState(blocks[i].data()), 0) << "position " << i;
          // Step needs to know whether this position lies inside content, which the flag saved
          // with it tells. Starting with false inside a piece would ask for a tag and pass over
          // the rest of the text.
          bool again = before[i];
          for (size_t k = i; k < steps.size() && k < i + 4; ++k) {
            ASSERT_EQ(Step(r, &again), steps[k])
                << "step " << k << " after a restore at " << i;
          }
        }
      }
    }
  }
}

TEST(ReaderStream, ReadAndSeekFailuresAreReported) {
  {
    MemoryStream m("<a>text</a>");
    m.reads_before_failure = 0;
    Reader r(m.host());
    TagInfo tag{};
    EXPECT_EQ(r.ReadNextTag(&tag), kXmlStreamFailed);
  }
  {
    MemoryStream m("<a>text</a>");
    // The very first ReadNextTag fails, so the reader seeks before it can deliver anything, and a
    // failed seek gives the same status as a failed read.
    m.seeks_before_failure = 0;
    Reader r(m.host());
    TagInfo tag{};
    EXPECT_EQ(r.ReadNextTag(&tag), kXmlStreamFailed);
  }
  {
    // A failure in the middle: what came before was delivered. (The reads
    // start small and double: the sixth ends past 64 KiB.)
    const std::string xml = "<a>" + std::string(200000, 'z') + "<b/></a>";
    MemoryStream m(xml);
    m.reads_before_failure = 6;
    Reader r(m.host());
    TagInfo tag{};
    ASSERT_EQ(r.ReadNextTag(&tag), 0);
    ASSERT_EQ(r.ReadNextTag(&tag), kXmlContentNext);
    uint16_t buffer[256];
    uint32_t count = 0;
    int16_t st;
    size_t total = 0;
    // Both ways out of the loop matter: a count of 0 with status 0 would mean that the content
    // ended well. Here the status must be the stream's failure, and the units delivered before it
    // still count.
    while ((st = r.ReadContent(buffer, 256, &count)) == 0 && count != 0)
      total += count;
    EXPECT_EQ(st, kXmlStreamFailed);
    EXPECT_GT(total, 60000u);
  }
}

// Every function must refuse a null block, one filled with zeros and one filled with 0x5A, and
// return a failure rather than work on it. The null pointer is tried in both rounds; only the
// garbage differs.
TEST(ReaderState, NullAndForeignStatesFailEverywhere) {
  TagInfo tag{};
  uint32_t second = 0, count = 0, length = 0;
  uint16_t buffer[4];
  const uint16_t* value = nullptr;
  VwSaveData block{};
  for (int round = 0; round < 2; ++round) {
    alignas(8) unsigned char garbage[PAGES_READER_STATE_SIZE];
    std::memset(garbage, round == 0 ? 0 : 0x5A, sizeof garbage);
    void* states[] = {nullptr, garbage};
    for (void* st : states) {
      EXPECT_NE(UTXMLAddTagMap(st, "urn:t", 7, 7, kMapT, 3), 0);
      EXPECT_NE(UTXMLReadNextTag(st, &tag, &second), 0);
      EXPECT_NE(UTXMLSkipTag(st, tag), 0);
      EXPECT_NE(UTXMLReadContent(st, 1, buffer, 4, &count), 0);
      EXPECT_NE(UTXMLGetAttribute(st, 7, "s", &value, &length), 0);
      EXPECT_NE(UTXMLGetStateInfo(st, &block), 0);
      EXPECT_NE(UTXMLRestoreStateInfo(st, &block), 0);
      EXPECT_NE(UTXMLDeInit(st), 0);
    }
    EXPECT_NE(UTXMLInit(nullptr, nullptr), 0);
  }
  // A released block is not a reader any more.
  MemoryStream m("<a/>");
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  ASSERT_EQ(UTXMLInit(state, m.host()), 0);
  ASSERT_EQ(UTXMLDeInit(state), 0);
  // Releasing a block marks it as no reader, so a later call on it, a second release included,
  // gives kXmlNullState. The same memory can be initialised again, as happens next.
  EXPECT_EQ(UTXMLReadNextTag(state, &tag, &second), kXmlNullState);
  EXPECT_EQ(UTXMLDeInit(state), kXmlNullState);
  // A copy of a live block at another address is not a reader either.
  ASSERT_EQ(UTXMLInit(state, m.host()), 0);
  alignas(8) unsigned char copy[PAGES_READER_STATE_SIZE];
  std::memcpy(copy, state, sizeof copy);
  EXPECT_EQ(UTXMLReadNextTag(copy, &tag, &second), kXmlNullState);
  // The refused call on the copy did no harm to the original, which still reads its first tag. The
  // original is also the one that has to be released.
  EXPECT_EQ(UTXMLReadNextTag(state, &tag, &second), 0);
  ASSERT_EQ(UTXMLDeInit(state), 0);
}

TEST(ReaderState, BadArguments) {
  Session s("<a x='1'>t</a>", 0);
  uint32_t second = 0, count = 0;
  EXPECT_EQ(UTXMLReadNextTag(s.state, nullptr, &second), kXmlBadArgument);
  TagInfo tag{};
  // The second result is optional: null is accepted there, while a null TagInfo is refused.
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, nullptr), 0);
  EXPECT_EQ(UTXMLGetAttribute(s.state, 0, "x", nullptr, &count),
            kXmlBadArgument);
  ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlContentNext);
  uint16_t buffer[4];
  // A null buffer, a capacity of 0 and a null count are each refused before any content is used
  // up, so the piece t is still complete for ReadAll below.
  EXPECT_EQ(UTXMLReadContent(s.state, 1, nullptr, 4, &count), kXmlBadArgument);
  EXPECT_EQ(UTXMLReadContent(s.state, 1, buffer, 0, &count), kXmlBadArgument);
  EXPECT_EQ(UTXMLReadContent(s.state, 1, buffer, 4, nullptr), kXmlBadArgument);
  EXPECT_EQ(UTXMLAddTagMap(s.state, nullptr, 9, 9, kMapT, 3), kXmlBadArgument);
  EXPECT_EQ(UTXMLGetStateInfo(s.state, nullptr), kXmlBadArgument);
  // None of that hurt the reading: the content is still next.
  EXPECT_EQ(ReadAll(s), "T[t] E0 !-101");
  MemoryStream m("<a/>");
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  // Without a stream the call fails, yet the block becomes a reader that holds this failure:
  // reading gives kXmlBadArgument and not kXmlNullState, and the release succeeds. A caller may
  // therefore release the block whatever UTXMLInit returned.
  EXPECT_EQ(UTXMLInit(state, nullptr), kXmlBadArgument);
  EXPECT_EQ(UTXMLReadNextTag(state, &tag, &second), kXmlBadArgument);
  EXPECT_EQ(UTXMLDeInit(state), 0);
}

TEST(ReaderState, DeInitDoesNotTouchTheClosedStream) {
  MemoryStream m("<a><b/></a>");
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  ASSERT_EQ(UTXMLInit(state, m.host()), 0);
  TagInfo tag{};
  uint32_t second = 0;
  ASSERT_EQ(UTXMLReadNextTag(state, &tag, &second), 0);
  // The host may close its stream before it releases the reader. The counters are taken after the
  // close, so any read or seek made by UTXMLDeInit would show as a difference.
  m.host()->routines.close(m.host());
  const uint64_t reads = m.reads, seeks = m.seeks;
  EXPECT_EQ(UTXMLDeInit(state), 0);
  EXPECT_EQ(m.reads, reads);
  EXPECT_EQ(m.seeks, seeks);
}

TEST(ReaderState, TheLastFailureOfTheThreadIsKeptForTheHost) {
  EXPECT_EQ(UTXMLTakeLastFailure(), 0);  // UTXMLInit clears it
  {
    Session s("<a><b/></a>", 0);
    EXPECT_EQ(ReadAll(s), "S0 S0 E0 E0 !-101");
    EXPECT_EQ(UTXMLTakeLastFailure(), 0) << "the end of the data is no failure";
  }
  {
    Session s("<?xml version='1.0' encoding='UTF-32'?><a/>", 0);
    EXPECT_EQ(ReadAll(s), "!-117");
    // Taking the failure also clears it, so the second call gives 0. The reader's own status is
    // apart from this: it stays failed, and the next ReadAll gives -117 again.
    EXPECT_EQ(UTXMLTakeLastFailure(), kXmlUnsupportedEncoding);
    EXPECT_EQ(UTXMLTakeLastFailure(), 0) << "taken once";
    EXPECT_EQ(ReadAll(s), "!-117");
    // Another thread has its own.
    int16_t other = 1;
    // Starts at 1, so the 0 must come from the call made in the new thread; the join makes sure it
    // has been written before it is checked.
    std::thread([&] { other = UTXMLTakeLastFailure(); }).join();
    EXPECT_EQ(other, 0);
    // The failed Session s is still alive here. Starting another reader on the same thread is
    // enough to clear the kept failure, so the host must take it before it calls UTXMLInit again.
    Session next("<a>", 0);
    EXPECT_EQ(UTXMLTakeLastFailure(), 0) << "a new reader starts afresh";
    EXPECT_EQ(ReadAll(next), "S0 !-107");
    EXPECT_EQ(UTXMLTakeLastFailure(), kXmlTruncated);
  }
}

TEST(ReaderState, TagMapAddedLateStillNamesElements) {
  MemoryStream m("<a xmlns='urn:late'><b/><b/></a>");
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  ASSERT_EQ(UTXMLInit(state, m.host()), 0);
  TagInfo tag{};
  uint32_t second = 0;
  ASSERT_EQ(UTXMLReadNextTag(state, &tag, &second), 0);
  ASSERT_EQ(UTXMLReadNextTag(state, &tag, &second), 0);
  EXPECT_EQ(tag.tag_id, 0u);
  const TagMapEntry map[] = {{40, "a"}, {41, "b"}};
  ASSERT_EQ(UTXMLAddTagMap(state, "urn:late", 4, 4, map, 2), 0);
  // This is the end tag of the first b, whose start tag gave 0 before the map was added. A late
  // map therefore reaches elements that are already open, and the start and end of one element can
  // carry different TagIds.
  ASSERT_EQ(UTXMLReadNextTag(state, &tag, &second), 0);
  EXPECT_EQ(tag.tag_id, 41u);
  UTXMLDeInit(state);
}

}  // namespace
}  // namespace pages::xmlreader
