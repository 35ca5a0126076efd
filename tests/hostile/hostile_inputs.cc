// hostile_inputs.cc: makes the inputs of the hostile-input table. Zips are
// written byte by byte with the shared zip builder (stored members, or one
// deflated member for the bomb) so that every field, the encryption flag and
// ZIP64 sizes included, is what the row needs.
#include "hostile_inputs.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "zip_builder.h"

namespace pages::hostile {
namespace {

// The newline after the XML declaration is the only one here, and other code leans on it: Document
// inserts a DOCTYPE after it, and several rows replace everything before it. Lengths matter too.
// The root tag takes 171 characters, kBodyStart 48 and "<sf:p>" 6, so an entity right behind them
// starts at column 226, the number that the billion-laughs and external-entity messages expect.
constexpr char kHead[] =
    "<?xml version=\"1.0\"?>\n"
    "<sl:document xmlns:sl=\"http://developer.apple.com/namespaces/sl\" "
    "xmlns:sf=\"http://developer.apple.com/namespaces/sf\" "
    "xmlns:sfa=\"http://developer.apple.com/namespaces/sfa\">";
// Leaves sf:text-storage open for kTail to close, so whatever a row puts between the two follows
// this finished paragraph as its sibling.
constexpr char kBodyStart[] =
    "<sf:text-storage><sf:p>Before the damage.</sf:p>";
constexpr char kTail[] = "</sf:text-storage></sl:document>\n";

std::string Document(const std::string& damage,
                     const std::string& doctype = "") {
  std::string head = kHead;
  if (!doctype.empty()) head.insert(head.find('\n') + 1, doctype + "\n");
  return head + kBodyStart + damage + kTail;
}

// Truncates what is there, so a second run in the same directory replaces the old inputs.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One test covers a failed open as well as a failed write, since a stream that did not open
  // stays in the failed state through the write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Members of a hand-made zip.
using Member = pages::testing::ZipMember;
using pages::testing::GzipFile;
using pages::testing::Put32;
using pages::testing::StoredMember;

std::string Zip(const std::vector<Member>& members) {
  return pages::testing::BuildZipFile(members);
}

// Compresses one piece of a longer raw stream. The caller owns z, keeps it across calls, ends it
// with deflateEnd and adds the final block itself, because nothing here finishes the stream. The
// input size must fit zlib's 32-bit avail_in.
std::string Deflate(z_stream& z, const std::string& in) {
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buffer[1 << 16];
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    // A full flush ends the output on a byte boundary and forgets the earlier data. That is what
    // lets callers join pieces as plain strings and repeat one of them. A completely filled buffer
    // may mean more output is waiting, so the loop goes on until some room is left.
    deflate(&z, Z_FULL_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (z.avail_out == 0);
  return out;
}

// The standard fixes the output of mt19937, so a given seed yields the same bytes on every run and
// platform, and a row cannot change its outcome by chance.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Widens each byte to a 16-bit unit by adding a zero high byte, which is right for ASCII input
// only. The two bytes in front are the little-endian byte order mark.
std::string Utf16Le(const std::string& ascii) {
  std::string s = "\xff\xfe";
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

// Fills in only what identifies the row. The caller still has to create the file or bundle at path
// and set the expected outcome; fields it leaves alone keep what Row gives them.
Row NewRow(const std::string& name, const std::string& what,
           const std::string& path) {
  Row r;
  r.name = name;
  r.what = what;
  r.path = path;
  return r;
}

}  // namespace

namespace {

struct Bomb {
  std::string deflated;  // raw deflate stream
  uint32_t crc = 0;
  // The true size, which WriteZipBomb may hide behind a smaller claim.
  uint64_t size = 0;  // bytes it inflates to
};

// The size reached is the requested one rounded down to the head plus whole chunks. For 10 GiB
// that is 10,239 chunks of 1 MiB and a head of 247 bytes. The last paragraph and the root are
// never closed, so the document is also incomplete at its end.
Bomb MakeBomb(uint64_t size) {
  // The deflate stream: the document's head, then one 1 MiB chunk of text
  // compressed once after a full flush (so it refers to nothing before it)
  // and repeated, then an empty final block.
  const std::string head =
      std::string(kHead) +
      "<sf:text-storage><sf:p>Before the damage.</sf:p><sf:p>";
  std::string sentence =
      "All work and no play makes a very long paragraph of text. ";
  // Pads the 58 characters to 64 with dots, so that 16,384 copies make exactly 1 MiB.
  sentence.resize(64, '.');
  std::string chunk;
  for (int i = 0; i < 16384; ++i) chunk += sentence;
  z_stream z{};
  // The negative window bits ask for raw deflate without a zlib header or trailer, the form that
  // both zip members and gzip files wrap.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  const std::string head_z = Deflate(z, head);
  const std::string chunk_z = Deflate(z, chunk);
  deflateEnd(&z);
  // The comparison guards the unsigned subtraction: a size below the head's gives no chunks
  // instead of a huge count.
  const uint64_t chunks =
      size > head.size() ? (size - head.size()) / chunk.size() : 0;

  Bomb b;
  std::string& data = b.deflated;
  data = head_z;
  data.reserve(head_z.size() + chunk_z.size() * chunks + 2);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()),
                    static_cast<uInt>(head.size()));
  const uLong chunk_crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()),
                                static_cast<uInt>(chunk.size()));
  for (uint64_t i = 0; i < chunks; ++i) {
    data += chunk_z;
    // Derives the CRC of the joined text from the two CRCs and the length of the second part, so
    // the gigabytes are never built or hashed.
    crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(chunk.size()));
  }
  // The length is given because the second byte is zero and would otherwise end the string. The
  // block can simply be appended, as the flush before it ended on a byte boundary.
  data += std::string("\x03\x00", 2);  // an empty final block
  b.crc = static_cast<uint32_t>(crc);
  b.size = head.size() + chunks * chunk.size();
  return b;
}

}  // namespace

namespace {

// --- the reader's second round: long runs, namespaces, encodings ---------

// A zip whose one member, index.xml, is head, then chunk count times, then
// tail: deflated with a full flush after each part, the chunk compressed
// once and repeated, so that hundreds of MB are made in a few KB.
void WriteRepeatedZip(const std::string& path, const std::string& head,
                      const std::string& chunk, uint64_t count,
                      const std::string& tail) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  const std::string head_z = Deflate(z, head);
  const std::string chunk_z = Deflate(z, chunk);
  // Compressed right after the chunk's full flush, so it refers to nothing before it and may
  // follow any number of copies, zero included.
  const std::string tail_z = Deflate(z, tail);
  deflateEnd(&z);
  auto crc_of = [](const std::string& s) {
    return crc32(0, reinterpret_cast<const Bytef*>(s.data()),
                 static_cast<uInt>(s.size()));
  };
  Member m;
  m.name = "index.xml";
  m.method = 8;
  m.data = head_z;
  uLong crc = crc_of(head);
  const uLong chunk_crc = crc_of(chunk);
  for (uint64_t i = 0; i < count; ++i) {
    m.data += chunk_z;
    crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(chunk.size()));
  }
  m.data += tail_z;
  // The CRCs have to be combined in document order: head, each chunk, then tail. The length passed
  // is always that of the part being added.
  crc = crc32_combine(crc, crc_of(tail), static_cast<z_off_t>(tail.size()));
  m.data += std::string("\x03\x00", 2);  // an empty final block
  m.crc = static_cast<uint32_t>(crc);
  m.size = head.size() + count * chunk.size() + tail.size();
  WriteFile(path, Zip({m}));
}

// Handles ASCII only, four bytes to a character. The mark starts with the same two bytes as the
// UTF-16 one, so a reader that looks at just two would take this for UTF-16. Its length is given
// because it contains zeros.
std::string Utf32LeWithMark(const std::string& ascii) {
  std::string s("\xff\xfe\0\0", 4);
  for (char c : ascii) s += std::string{c, '\0', '\0', '\0'};
  return s;
}

// The rows of the reader's second round, one block.
void AddReaderRoundTwoRows(const std::string& dir, std::vector<Row>& rows) {
  // Shows whether reading went on past the damage: rows that expect it to name this text in
  // present, rows that expect a stop name it in absent.
  constexpr char kAfter[] = "<sf:p>After the damage.</sf:p>";
  const std::string mib(1u << 20, 'a');
  // Writes the file and returns the row with no expectations set; the caller adds those and pushes
  // it. The name also makes the file name, so names must differ within dir.
  auto repeated_row = [&](const std::string& name, const std::string& what,
                          const std::string& head, const std::string& chunk,
                          uint64_t count, const std::string& tail) {
    Row r = NewRow(name, what, dir + "/" + name + ".pages");
    WriteRepeatedZip(r.path, head, chunk, count, tail);
    return r;
  };
  auto stored_row = [&](const std::string& name, const std::string& what,
                        const std::string& xml) {
    Row r = NewRow(name, what, dir + "/" + name + ".pages");
    WriteFile(r.path, Zip({StoredMember("index.xml", xml)}));
    return r;
  };
  const std::string head = std::string(kHead) + kBodyStart;
  {
    std::string spans;
    spans.reserve(12u << 20);
    char buf[64];
    for (int i = 0; i < 300000; ++i) {
      // The prefix stays n and only the URI changes, so the URIs alone use up the budget. The
      // limit named by the ns-million-uris row is 131,072, which 300,000 passes. Each element is
      // 34 characters long, well inside buf.
      std::snprintf(buf, sizeof buf, "<sf:span xmlns:n=\"urn:n:%07d\"/>", i);
      spans += buf;
    }
    // Past the reader's budget of namespace URIs, which bounds its memory
    // (each declaration also makes a path of its own).
    Row r =
        stored_row("ns-many-uris", "300,000 distinct namespace URIs declared",
                   Document(spans + kAfter));
    r.message = "too many distinct namespace URIs or prefixes";
    r.text_before = true;
    r.absent = "After the damage.";
    r.time_limit_seconds = 20;
    r.memory_bound_mib = 64;
    rows.push_back(r);
  }
  {
    std::string decls;
    // 57,000 prefixes share 97 URIs, so both counts stay under the limit of 131,072 and the
    // document must be read to its end. The time limit is the real test: scanning all prefixes for
    // the two attributes of each of 20,000 paragraphs would take about 2.3 billion steps.
    for (int i = 0; i < 57000; ++i)
      decls += " xmlns:p" + std::to_string(i) + "=\"urn:p" +
               std::to_string(i % 97) + "\"";
    std::string paragraphs;
    for (int i = 0; i < 20000; ++i)
      paragraphs +=
          "<sf:p sf:style=\"s\" sfa:ID=\"p" + std::to_string(i) + "\">x</sf:p>";
    std::string xml = Document(paragraphs + kAfter);
    // 12 is the length of "<sl:document", so the declarations land inside the root tag, right
    // behind its name. Each brings its own leading space.
    xml.insert(xml.find("<sl:document") + 12, decls);
    Row r = stored_row(
        "ns-many-prefixes",
        "prefixed attributes of 20,000 paragraphs under 57,000 prefixes", xml);
    r.exit_code = 0;
    r.text_before = true;
    r.present = "After the damage.";
    r.time_limit_seconds = 20;
    rows.push_back(r);
  }
  {
    // Three times the memory bound of 64 MiB, so the row fails if the white space is collected
    // before it is dropped.
    Row r = repeated_row(
        "whitespace-200mb", "200 MiB of white space between two paragraphs",
        head, std::string(1u << 20, '\n'), 200, std::string(kAfter) + kTail);
    r.exit_code = 0;
    r.text_before = true;
    r.present = "After the damage.";
    r.memory_bound_mib = 64;
    rows.push_back(r);
  }
  {
    // One comment of 150 MiB between paragraphs; the paragraph after it has
    // text on both sides of a comment of 1 MiB.
    Row r =
        NewRow("comment-150mb",
               "a 150 MiB comment between paragraphs, a 1 MiB one inside text",
               dir + "/comment-150mb.pages");
    // The small comment splits "After the damage." in two, so the text in present appears only if
    // the pieces on both sides are joined with nothing between them.
    WriteRepeatedZip(
        r.path, head + "<!--", mib, 150,
        "--><sf:p>After <!--" + mib + "-->the damage.</sf:p>" + kTail);
    r.exit_code = 0;
    r.text_before = true;
    r.present = "After the damage.";
    r.memory_bound_mib = 64;
    rows.push_back(r);
  }
  {
    const std::string prolog = "<?xml version=\"1.0\"?>\n<?pi ";
    // Drops the XML declaration from kHead, since prolog already carries one and a second would be
    // an error of its own.
    std::string rest =
        std::string(kHead).substr(std::string(kHead).find('\n') + 1);
    Row r = repeated_row(
        "prolog-pi-100mb", "a 100 MiB processing instruction in the prolog",
        prolog, mib, 100, "?>\n" + rest + kBodyStart + kAfter + kTail);
    r.exit_code = 0;
    r.text_before = true;
    r.present = "After the damage.";
    r.memory_bound_mib = 64;
    rows.push_back(r);
  }
  {
    // The window holds the whole tag (its cap is 16 MiB).
    Row r = repeated_row("token-12mib",
                         "a 12 MiB attribute value, under the window cap",
                         head + "<sf:p sf:junk=\"", mib, 12,
                         std::string("\">After the damage.</sf:p>") + kTail);
    r.exit_code = 0;
    r.text_before = true;
    r.present = "After the damage.";
    r.memory_bound_mib = 64;
    rows.push_back(r);
  }
  {
    // Five times the window cap of 16 MiB, and more than the memory bound, so the reader has to
    // give up on the tag before it has seen its end.
    Row r = repeated_row("token-too-large",
                         "an 80 MiB attribute value, over the window cap",
                         head + "<sf:p sf:junk=\"", mib, 80,
                         std::string("\">After the damage.</sf:p>") + kTail);
    r.message = "a token too large";
    r.text_before = true;
    r.absent = "After the damage.";
    r.memory_bound_mib = 64;
    rows.push_back(r);
  }
  {
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<x>";
    std::string xml = Document("");
    // Placed ahead of the text storage, so the nesting limit is hit before any body text is read;
    // text_before is therefore left alone, unlike in deep-body.
    xml.insert(xml.find("<sf:text-storage"), "<sl:publication-info>" + deep);
    Row r = stored_row("deep-front-matter",
                       "elements nested 20,000 levels deep in the front matter",
                       xml);
    r.message = "nesting too deep";
    rows.push_back(r);
  }
  {
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<x>";
    Row r = stored_row("deep-body",
                       "elements nested 20,000 levels deep in the body",
                       Document(deep));
    r.message = "nesting too deep";
    r.text_before = true;
    rows.push_back(r);
  }
  {
    std::string xml = Document("<sf:p>caf\xC3\xA9</sf:p>");
    // Replaces the declaration but keeps its newline. The mark has to win over the declared
    // encoding: read as ISO-8859-1, the bytes C3 A9 would become two characters and the text in
    // present would not be found.
    xml.replace(0, xml.find('\n'),
                "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    Row r = stored_row("bom-over-latin1",
                       "a UTF-8 byte order mark, ISO-8859-1 declared", xml);
    r.exit_code = 0;
    r.text_before = true;
    r.present = "caf\xC3\xA9";
    rows.push_back(r);
  }
  {
    std::string xml = Document("<sf:p>After the damage.</sf:p>");
    xml.replace(0, xml.find('\n'),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // The declaration is swapped before the conversion, so it is in UTF-16 itself while it claims
    // UTF-8. As above, the mark must decide.
    Row r =
        stored_row("utf16-bom-over-utf8",
                   "a UTF-16 byte order mark, UTF-8 declared", Utf16Le(xml));
    r.exit_code = 0;
    r.text_before = true;
    r.present = "After the damage.";
    rows.push_back(r);
  }
  {
    Row r =
        stored_row("utf32", "the document in UTF-32 with its byte order mark",
                   Utf32LeWithMark(Document("")));
    r.message = "unsupported encoding";
    rows.push_back(r);
  }
  {
    std::string xml = Document("");
    // The bytes are plain ASCII and could be read without trouble, so only the declared name can
    // lead to the refusal.
    xml.replace(0, xml.find('\n'),
                "<?xml version=\"1.0\" encoding=\"UTF-32\"?>");
    Row r =
        stored_row("utf32-declared", "an 8-bit document declaring UTF-32", xml);
    r.message = "unsupported encoding";
    rows.push_back(r);
  }
  {
    // "<?xml" in EBCDIC, then the rest: the first four bytes tell.
    std::string xml = Document("");
    xml.replace(0, 5, "\x4C\x6F\xA7\x94\x93");
    Row r = stored_row("ebcdic", "a document in EBCDIC", xml);
    r.message = "unsupported encoding";
    rows.push_back(r);
  }
}

}  // namespace

// Writes the bomb as index.xml. With honest set the headers give the true size, otherwise 8 MiB;
// the CRC is the true one in both cases.
void WriteZipBomb(const std::string& path, uint64_t size, bool honest) {
  const Bomb b = MakeBomb(size);
  Member m;
  m.name = "index.xml";
  m.method = 8;
  m.data = b.deflated;
  m.crc = b.crc;
  const uint64_t real = b.size;
  // 8 MiB is the 8,388,608 bytes quoted in the message of the zip-bomb row, so the two must change
  // together.
  m.size = honest ? real : (8u << 20);
  // 0xffffffff in a 32-bit size field means that the real value is in the ZIP64 field, so a size
  // of exactly that value needs ZIP64 as well.
  m.zip64 = honest && real > 0xfffffffeu;
  WriteFile(path, Zip({m}));
}

// Wraps the same deflate stream in a gzip header of ten bytes and a trailer of CRC and length.
void WriteGzipBomb(const std::string& path, uint64_t size) {
  const Bomb b = MakeBomb(size);
  std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
  gz += b.deflated;
  Put32(gz, b.crc);
  // The gzip trailer holds the length modulo 2^32, which the cast provides. A bomb asked for at 10
  // GiB thus records a little over 2047 MiB.
  Put32(gz, static_cast<uint32_t>(b.size));
  WriteFile(path, gz);
}

// --- Reliability, second round: the host's and the filter's rows --------

namespace {

// A zip of one deflated index.xml, for the large documents.
void WriteDeflatedZip(const std::string& path, const std::string& xml) {
  std::string out = pages::testing::RawDeflate(xml, 1);
  // Built from the uncompressed text so that the CRC and size describe what the member inflates
  // to. Only the method and the data are then replaced.
  Member m = StoredMember("index.xml", xml);
  m.method = 8;
  m.data = std::move(out);
  WriteFile(path, Zip({m}));
}

// The document with a metadata block in front of its body.
std::string WithMetadata(const std::string& metadata, const std::string& body) {
  // The metadata comes before the body, so a title that stops the reader does so before any text:
  // both rows over a cap have text_before false.
  return std::string(kHead) + "<sf:metadata>" + metadata + "</sf:metadata>" +
         kBodyStart + body + kTail;
}

void AddReliabilityRows(const std::string& dir, bool big,
                        std::vector<Row>& rows) {
  // Titles of three lengths: one the filter cuts at 1 MiB, one past the
  // reader's cap on a value it decodes (4 MiB), one past its window's cap
  // (16 MiB). Nothing holds more than the window and a value of at most
  // 4 MiB in 16-bit units.
  struct Title {
    const char* name;
    const char* what;
    size_t bytes;
    const char* message;
    bool text_before;
  };
  // The limits lie between the sizes: 3,000,000 is over 1 MiB (1,048,576) but under 4 MiB
  // (4,194,304), 8,000,000 is over that but under 16 MiB (16,777,216), and 60,000,000 is over all
  // three.
  const Title titles[] = {
      {"long-title", "a 3 MB sfa:string value in sf:title", 3'000'000,
       "the title was cut at 1 MiB", true},
      {"title-over-cap", "an 8 MB sfa:string value in sf:title", 8'000'000,
       "an attribute value too large: it is longer than the reader's limit "
       "of 4 MiB",
       false},
      {"huge-title", "a 60 MB sfa:string value in sf:title", 60'000'000,
       "a token too large", false},
  };
  for (const Title& t : titles) {
    // Without big only the 3 MB title is made.
    if (t.bytes > 4'000'000 && !big) continue;
    std::string title = "<sf:title><sf:string sfa:string=\"";
    title.append(t.bytes, 't');
    title += "\"/></sf:title>";
    Row r = NewRow(t.name, t.what, dir + "/" + t.name + ".pages");
    WriteDeflatedZip(r.path, WithMetadata(title, ""));
    r.message = t.message;
    r.text_before = t.text_before;
    r.memory_bound_mib = 64;
    r.time_limit_seconds = 240;
    rows.push_back(r);
  }
  {
    // 32 MB of paragraphs: --json and --html write them as they come and
    // keep the JSON "text" in a temporary file; memory stays within 32 MiB.
    std::string body;
    body.reserve(33u << 20);
    // The size ends the loop, not the counter, so the body comes to just over 32 MiB and stays
    // within the 33 MiB reserved.
    for (int i = 0; body.size() < (32u << 20); ++i)
      body += "<sf:p>Paragraph " + std::to_string(i) +
              " of a long document, as long as any.</sf:p>";
    const std::string path = dir + "/long-document.pages";
    WriteDeflatedZip(path, WithMetadata("", body));
    // Both rows read the one file written above. The XML alone is larger than the bound of 32 MiB,
    // so neither mode can hold it whole.
    for (const char* mode : {"json", "html"}) {
      Row r = NewRow(
          std::string("long-doc-") + mode,
          std::string("--") + mode + " on 32 MB of XML in 370,000 paragraphs",
          path);
      r.extra_args = {std::string("--") + mode};
      r.exit_code = 0;
      r.memory_bound_mib = 32;
      rows.push_back(r);
    }
  }
  {
    // A million entries come to about 39 MB of XML, again more than the memory bound, here in a
    // metadata list instead of the body.
    std::string authors = "<sf:authors><sf:array>";
    for (int i = 0; i < 1000000; ++i)
      authors += "<sf:string sfa:string=\"Author " + std::to_string(i) + "\"/>";
    authors += "</sf:array></sf:authors>";
    Row r = NewRow("million-authors", "--json on a million authors",
                   dir + "/million-authors.pages");
    WriteDeflatedZip(r.path, WithMetadata(authors, ""));
    r.extra_args = {"--json"};
    r.exit_code = 0;
    r.memory_bound_mib = 32;
    rows.push_back(r);
  }
  {
    // A name with a newline must not split the message line or forge one.
    Row r =
        NewRow("newline-name", "a damaged document named 'a<newline>b.pages'",
               dir + "/a\nb.pages");
    WriteFile(r.path,
              Zip({StoredMember("index.xml", Document("<sf:p>cut <sf:"))}));
    r.message = "damaged";
    r.text_before = true;
    // The shell's quoting of the name: the newline is written as $'\n' between two quoted parts,
    // so the path stays on one line. This holds as long as dir itself has no character that needs
    // such treatment.
    r.shown_path = "'" + dir + "/a'$'\\n''b.pages'";
    rows.push_back(r);
  }
  {
    // Each thread's stack would take 1 GiB of a 512 MiB address space: no
    // thread can be started, and the calling thread reads all three.
    Row r = NewRow("threads-refused",
                   "-j 4 on three documents, thread stacks refused (RLIMIT_AS)",
                   dir + "/threads-refused.pages");
    WriteFile(r.path,
              Zip({StoredMember("index.xml",
                                Document("<sf:p>Second paragraph.</sf:p>"))}));
    // The file is named twice here and once as the row's own path, which makes the three documents
    // of the message. Four jobs are asked for, but the message counts no more threads than
    // documents.
    r.extra_args = {"-j", "4", "--no-filename", r.path, r.path};
    r.exit_code = 0;
    r.message = "only 1 of 3 threads could be started";
    r.text_before = true;
    r.limit_address_mib = 512;
    r.limit_stack_mib = 1024;
    rows.push_back(r);
  }
}

// The rows of the reader's third round: tables bounded however large the
// document, each budget passed with a message that names it.
void AddReaderRoundThreeRows(const std::string& dir, std::vector<Row>& rows) {
  constexpr char kAfter[] = "<sf:p>After the damage.</sf:p>";
  const std::string head = std::string(kHead) + kBodyStart;
  // Unlike the helpers of the second round it sets the memory bound itself, so every row below is
  // held to 64 MiB.
  auto deflated_row = [&](const std::string& name, const std::string& what,
                          const std::string& xml) {
    Row r = NewRow(name, what, dir + "/" + name + ".pages");
    WriteDeflatedZip(r.path, xml);
    r.memory_bound_mib = 64;
    return r;
  };
  char buf[96];
  {
    // Passed over whole: every name declared in it is let go as its element
    // ends.
    std::string xml = std::string(kHead) + "<sl:stylesheet>";
    xml.reserve(110u << 20);
    // Each element brings a new prefix and a new URI, far more than the limit of 131,072 in the
    // next row. The document can be read to its end only if names are released when their element
    // closes.
    for (int i = 0; i < 3000000; ++i) {
      std::snprintf(buf, sizeof buf, "<p%d:s xmlns:p%d=\"urn:s:%d\"/>", i, i,
                    i);
      xml += buf;
    }
    xml += std::string("</sl:stylesheet>") + kBodyStart + kAfter + kTail;
    Row r = deflated_row(
        "skip-declarations",
        "3,000,000 elements of the stylesheet each declaring a prefix", xml);
    r.exit_code = 0;
    r.text_before = true;
    r.present = "After the damage.";
    rows.push_back(r);
  }
  {
    std::string spans;
    spans.reserve(40u << 20);
    for (int i = 0; i < 1000000; ++i) {
      std::snprintf(buf, sizeof buf, "<sf:span xmlns:n=\"urn:n:%07d\"/>", i);
      spans += buf;
    }
    Row r = deflated_row("ns-million-uris",
                         "1,000,000 distinct namespace URIs declared",
                         head + spans + kAfter + kTail);
    r.message =
        "too many distinct namespace URIs or prefixes for the reader: more than its limit of 131072";
    r.text_before = true;
    r.absent = "After the damage.";
    rows.push_back(r);
  }
  {
    std::string names;
    names.reserve(16u << 20);
    // The elements are siblings, but each new name makes a path of its own, so a million of them
    // pass the limit of 262,144 paths without any depth.
    for (int i = 0; i < 1000000; ++i) {
      std::snprintf(buf, sizeof buf, "<e%07d/>", i);
      names += buf;
    }
    Row r = deflated_row("million-names", "1,000,000 distinct element names",
                         head + names + kAfter + kTail);
    r.message = "more than its limit of 262144 paths";
    r.text_before = true;
    r.absent = "After the damage.";
    rows.push_back(r);
  }
  {
    std::string xml = Document(kAfter);
    // Goes in behind the XML declaration, hence before the body: the limit is hit before there is
    // any text, and text_before is left alone.
    xml.insert(xml.find('\n') + 1, "<!DOCTYPE sl:document [" +
                                       std::string(60'000'000, ' ') + "]>\n");
    Row r =
        deflated_row("doctype-60mb", "a 60 MB document type declaration", xml);
    r.message =
        "a document type declaration larger than the reader's limit of 1 MiB";
    r.absent = "After the damage.";
    rows.push_back(r);
  }
}

}  // namespace

// Creates each input under dir, which must already exist, and returns the matching rows. Without
// big, the two larger titles, the 100 MiB attribute and the reader's third round are left out; the
// 10 GiB bombs are always made.
std::vector<Row> MakeRows(const std::string& dir, bool big) {
  std::vector<Row> rows;
  auto zip_row = [&](const std::string& name, const std::string& what,
                     const std::string& xml) {
    Row r;
    r.name = name;
    r.what = what;
    r.path = dir + "/" + name + ".pages";
    WriteFile(r.path, Zip({StoredMember("index.xml", xml)}));
    return r;
  };

  {
    Row r = NewRow("empty", "an empty file", dir + "/empty.pages");
    WriteFile(r.path, "");
    r.message = "not a Pages document";
    rows.push_back(r);
  }
  {
    Row r = NewRow("random", "64 KiB of random bytes", dir + "/random.pages");
    WriteFile(r.path, RandomBytes(64 << 10, 7));
    r.message = "not a Pages document";
    rows.push_back(r);
  }
  {
    Row r = NewRow("truncated-zip", "a zip cut off in its member's data",
                   dir + "/truncated-zip.pages");
    std::string body;
    for (int i = 0; i < 2000; ++i)
      body += "<sf:p>Paragraph " + std::to_string(i) + "</sf:p>";
    const std::string zip = Zip({StoredMember("index.xml", Document(body))});
    // A zip keeps its directory at the end, so the half that remains has lost it. The 2,000
    // paragraphs make the member large enough for the cut to fall inside its data.
    WriteFile(r.path, zip.substr(0, zip.size() / 2));
    r.message = "truncated";
    rows.push_back(r);
  }
  {
    Row r =
        NewRow("zip-bomb",
               "deflated member inflating to 10 GiB, headers claiming 8 MiB",
               dir + "/zip-bomb.pages");
    WriteZipBomb(r.path, uint64_t{10} << 30, false);
    // The limit of 16 MiB lies above the claimed 8 MiB, so the claimed size is what the stream
    // exceeds first, and the message names that one.
    r.extra_args = {"--max-xml-size=16M"};
    r.message = "more than the 8388608 bytes that the archive declares";
    r.text_before = true;
    rows.push_back(r);
  }
  {
    // A bundle's gzip member tells no trustworthy size: only the limit of
    // ours stops it, while the reader streams the text.
    const std::string bundle = dir + "/gzip-bomb.pages";
    mkdir(bundle.c_str(), 0755);
    Row r = NewRow("gzip-bomb",
                   "a bundle whose index.xml.gz inflates to 10 GiB", bundle);
    WriteGzipBomb(bundle + "/index.xml.gz", uint64_t{10} << 30);
    r.extra_args = {"--max-xml-size=16M"};
    r.message = "larger than the limit of 16777216 bytes";
    r.text_before = true;
    rows.push_back(r);
  }
  {
    Row r = NewRow("zip-bomb-zip64",
                   "the same bomb with its true 10 GiB size in ZIP64 headers",
                   dir + "/zip-bomb-zip64.pages");
    WriteZipBomb(r.path, uint64_t{10} << 30, true);
    // The size in the headers is enough to refuse the file, so no text is expected, unlike with
    // the false claim in zip-bomb.
    r.message = "larger than the limit";
    rows.push_back(r);
  }
  {
    std::string deep;
    deep.reserve(3 << 20);
    for (int i = 0; i < 1000000; ++i) deep += "<x>";
    Row r = zip_row("deep-nesting", "elements nested a million levels deep",
                    Document(deep));
    r.message = "nesting too deep";
    r.text_before = true;
    rows.push_back(r);
  }
  if (big) {
    std::string damage = "<sf:p sf:style=\"";
    damage.append(100u << 20, 'a');
    damage += "\">after</sf:p>";
    Row r =
        zip_row("huge-attribute", "a 100 MB attribute value", Document(damage));
    r.message = "a token too large";
    r.text_before = true;
    rows.push_back(r);
  }
  {
    // The reader replaces each byte that is not UTF-8 by U+FFFD and reads on:
    // the text around it is kept.
    Row r = zip_row("invalid-utf8", "bytes that are not UTF-8 in the text",
                    Document("<sf:p>bad \xC3\x28 and \xFF\xFE here</sf:p>"));
    r.exit_code = 0;
    r.text_before = true;
    rows.push_back(r);
  }
  {
    Row r = zip_row("utf16",
                    "the whole document in UTF-16 with a byte order mark", "");
    // Overwrites the file that zip_row has just written with an empty index.xml.
    WriteFile(r.path,
              Zip({StoredMember(
                  "index.xml",
                  Utf16Le(Document("<sf:p>Second paragraph.</sf:p>")))}));
    r.exit_code = 0;
    r.text_before = true;
    rows.push_back(r);
  }
  {
    std::string doctype = "<!DOCTYPE sl:document [\n<!ENTITY lol \"lol\">\n";
    for (int i = 2; i <= 9; ++i) {
      doctype += "<!ENTITY lol" + std::to_string(i) + " \"";
      // Each level refers ten times to the one before: lol2 stands for 10 copies of "lol" and lol9
      // for 10^8, or 300 MB if it were expanded.
      for (int k = 0; k < 10; ++k)
        doctype += i == 2 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
      doctype += "\">\n";
    }
    doctype += "]>";
    Row r = zip_row("billion-laughs",
                    "a DOCTYPE of nested entities, used in the text",
                    Document("<sf:p>&lol9;</sf:p>", doctype));
    r.message =
        "the document is damaged: a reference to the entity &lol9; at line 13, column 226, which is not one of the five that XML predefines; the text before the damage was extracted";
    r.text_before = true;
    r.absent = "lollol";
    rows.push_back(r);
  }
  {
    const std::string secret = dir + "/secret.txt";
    WriteFile(secret, "THE SECRET CONTENT\n");
    const std::string fifo = dir + "/never-opened.fifo";
    // mkfifo fails if the name exists, so one left by an earlier run is removed first.
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0644) != 0)
      throw std::runtime_error("mkfifo " + fifo);
    const std::string doctype =
        "<!DOCTYPE sl:document [\n<!ENTITY secret SYSTEM \"file://" + secret +
        "\">\n<!ENTITY fifo SYSTEM \"" + fifo + "\">\n]>";
    // The FIFO is referenced first, so its entity is the one in the message. Nothing ever writes
    // to it: a reader that opened it in the usual blocking way would hang.
    Row r = zip_row("external-entity",
                    "external entities naming a local file and a FIFO",
                    Document("<sf:p>&fifo;&secret;</sf:p>", doctype));
    r.message = "a reference to the entity &fifo; at line 6, column 226";
    r.text_before = true;
    r.absent = "SECRET";
    r.never_opened = fifo;
    rows.push_back(r);
  }
  {
    Row r =
        NewRow("not-xml", "random bytes as index.xml", dir + "/not-xml.pages");
    WriteFile(r.path, Zip({StoredMember("index.xml", RandomBytes(4096, 11))}));
    r.message = "not a Pages document";
    rows.push_back(r);
  }
  {
    // Traditional zip encryption: general-purpose flag bit 0, and the
    // 12-byte encryption header in front of the data.
    Member m = StoredMember("index.xml", Document(""));
    m.flags = 1;
    // Only the flag and the 12 extra bytes mark the member as encrypted; the document behind them
    // stays plain. The size is still that of the document without the header.
    m.data = RandomBytes(12, 3) + m.data;
    Row r =
        NewRow("encrypted", "an encrypted index.xml", dir + "/encrypted.pages");
    WriteFile(r.path, Zip({m}));
    r.message = "password-protected";
    rows.push_back(r);
  }
  {
    const std::string outside = dir + "/outside";
    const std::string bundle = dir + "/symlink-bundle.pages";
    // The result is not checked, so a directory left by an earlier run is simply used again.
    mkdir(outside.c_str(), 0755);
    mkdir(bundle.c_str(), 0755);
    WriteFile(outside + "/index.xml",
              Document("<sf:p>OUTSIDE THE BUNDLE</sf:p>"));
    const std::string link = bundle + "/index.xml";
    unlink(link.c_str());
    // A relative link resolves from the directory that holds it, here the bundle, so it reaches
    // outside/index.xml next to the bundle. The target exists and is readable; only its place can
    // be the reason to ignore it.
    if (symlink("../outside/index.xml", link.c_str()) != 0)
      throw std::runtime_error("symlink " + link);
    Row r = NewRow("symlink-bundle",
                   "a bundle whose index.xml links outside it", bundle);
    r.message = "holds no index.xml";
    r.absent = "OUTSIDE";
    rows.push_back(r);
  }
  // --- the package layer, second round: damage near the end of a small
  // document, trailing bytes, ambiguous zips ---
  auto bundle_row = [&](const std::string& name, const std::string& what,
                        const std::string& member, const std::string& bytes) {
    const std::string bundle = dir + "/" + name + ".pages";
    mkdir(bundle.c_str(), 0755);
    WriteFile(bundle + "/" + member, bytes);
    return NewRow(name, what, bundle);
  };
  // A document smaller than one read: its text is all decoded before the
  // check at the end fails, and is printed before the failure.
  const std::string small = Document("<sf:p>Second paragraph.</sf:p>");
  {
    std::string gz = GzipFile(small);
    // A gzip file ends with four bytes of CRC and four of length, so the CRC starts eight bytes
    // from the end. Flipping one bit leaves the compressed data intact and only the final check
    // fails.
    gz[gz.size() - 8] ^= 0x01;  // the trailer's CRC-32
    Row r = bundle_row("late-gzip-crc",
                       "a bundle's small index.xml.gz whose CRC fails",
                       "index.xml.gz", gz);
    r.message = "the text before the damage was extracted";
    r.text_before = true;
    rows.push_back(r);
  }
  {
    std::string gz = GzipFile(small);
    gz[gz.size() - 4] ^= 0x01;  // the trailer's length (ISIZE)
    Row r = bundle_row("late-gzip-isize",
                       "a bundle's small index.xml.gz whose length check fails",
                       "index.xml.gz", gz);
    r.message = "incorrect length check";
    r.text_before = true;
    rows.push_back(r);
  }
  {
    Member m = StoredMember("index.xml", small);
    m.crc ^= 1;
    Row r =
        NewRow("late-stored-crc", "a small stored index.xml whose CRC fails",
               dir + "/late-stored-crc.pages");
    WriteFile(r.path, Zip({m}));
    r.message = "checksum does not match";
    r.text_before = true;
    rows.push_back(r);
  }
  {
    Member m = StoredMember("index.xml", small);
    // The data and its CRC stay right, so the declared size is the only thing that does not agree.
    m.size += 100;
    Row r = NewRow("late-stored-size",
                   "a small stored index.xml 100 bytes shorter than declared",
                   dir + "/late-stored-size.pages");
    WriteFile(r.path, Zip({m}));
    r.message = "size does not match what the archive declares";
    r.text_before = true;
    rows.push_back(r);
  }
  {
    // gunzip warns and keeps the data; a stray 0x1f, the first byte of a
    // gzip header, is no member either.
    Row r = bundle_row("gzip-stray-byte",
                       "one stray byte (0x1f) after a complete index.xml.gz",
                       "index.xml.gz", GzipFile(small) + "\x1f");
    r.exit_code = 0;
    r.text_before = true;
    rows.push_back(r);
  }
  {
    // Concatenated members read as one, as gunzip reads them.
    const std::string whole = Document("<sf:p>In the second member.</sf:p>");
    // The cut falls between two paragraphs, so neither member is a complete document by itself.
    const size_t cut = whole.find("<sf:p>In the second");
    Row r = bundle_row(
        "gzip-two-members",
        "index.xml.gz of two gzip members, the text split between them",
        "index.xml.gz",
        GzipFile(whole.substr(0, cut)) + GzipFile(whole.substr(cut)));
    r.exit_code = 0;
    r.text_before = true;
    rows.push_back(r);
  }
  // Ambiguous zips show one text to one reader and another to the next:
  // refused, and neither text is printed.
  const std::string smuggled = Document("<sf:p>SMUGGLED text</sf:p>");
  // Reads a little-endian 32-bit value. The bytes pass through uint8_t because a plain char may be
  // negative, and the top one is widened to unsigned before the shift so that it cannot run into
  // the sign bit of an int.
  auto get32 = [](const std::string& z, size_t at) {
    return static_cast<uint32_t>(
        static_cast<uint8_t>(z[at]) | static_cast<uint8_t>(z[at + 1]) << 8 |
        static_cast<uint8_t>(z[at + 2]) << 16 |
        static_cast<uint32_t>(static_cast<uint8_t>(z[at + 3])) << 24);
  };
  // The end record is the last 22 bytes if the zip has no comment, and holds the directory's
  // offset at byte 16. Each entry is 46 bytes plus its name, extra field and comment, whose
  // lengths are at 28, 30 and 32. Nothing is checked against the end of z, so k must be a valid
  // index.
  auto central = [&](const std::string& z,
                     size_t k) {  // the k-th central entry
    size_t at = get32(z, z.size() - 22 + 16);
    for (size_t i = 0; i < k; ++i) {
      const auto u16 = [&](size_t o) {
        return static_cast<uint8_t>(z[o]) | static_cast<uint8_t>(z[o + 1]) << 8;
      };
      at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return at;
  };
  {
    Row r = NewRow(
        "zip-duplicate",
        "two index.xml entries: we would read the first, others the last",
        dir + "/zip-duplicate.pages");
    // The harmless copy comes first and the smuggled one last, so a reader that takes either
    // without complaint does not give the expected message.
    WriteFile(r.path, Zip({StoredMember("index.xml", small),
                           StoredMember("index.xml", smuggled)}));
    r.message = "duplicate document member";
    r.absent = "SMUGGLED";
    rows.push_back(r);
  }
  {
    // index.xml's central entry points at the local header of hidden.xml.
    std::string z = Zip({StoredMember("hidden.xml", smuggled),
                         StoredMember("index.xml", small)});
    // Byte 42 of a directory entry holds the offset of its local header. Zero is where hidden.xml,
    // the first member, begins, so following index.xml would lead to the smuggled text.
    std::memset(&z[central(z, 1) + 42], 0, 4);
    Row r = NewRow(
        "zip-overlap",
        "index.xml's directory entry points at another entry's local header",
        dir + "/zip-overlap.pages");
    WriteFile(r.path, z);
    r.message = "overlapping entries";
    r.absent = "SMUGGLED";
    rows.push_back(r);
  }
  {
    std::string z = Zip({StoredMember("index.xml", smuggled)});
    // The name follows the 30 fixed bytes of the local header. Both names have nine characters, so
    // no offset or length changes, and the directory still says index.xml.
    std::memcpy(&z[30], "other.xml", 9);  // the local header's name
    Row r = NewRow("zip-name-mismatch",
                   "index.xml named other.xml in its local header",
                   dir + "/zip-name-mismatch.pages");
    WriteFile(r.path, z);
    r.message = "local and central names differ";
    r.absent = "SMUGGLED";
    rows.push_back(r);
  }
  AddReliabilityRows(dir, big, rows);
  AddReaderRoundTwoRows(dir, rows);
  if (big) AddReaderRoundThreeRows(dir, rows);
  return rows;
}

}  // namespace pages::hostile
