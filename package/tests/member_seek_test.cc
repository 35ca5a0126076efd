// member_seek_test.cc: seek, tell and read at random places equal the plain
// bytes, on every kind of member; the decoding engine under failing reads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "decoded_stream.h"
#include "kept_member.h"
#include "support/package_fixtures.h"
#include "zip_builder.h"

namespace pages::package::testing {
namespace {

// Random seeks from all three origins, each followed by a read that must
// equal the plain bytes there; seeks outside the member fail and leave the
// position unchanged.
void CheckRandomSeeks(HostObject* member, const Bytes& plain, uint32_t seed,
                      int rounds) {
  std::mt19937 random(seed);
  const int64_t size = static_cast<int64_t>(plain.size());
  Bytes buffer(9000);
  uint64_t position = 0;
  ASSERT_EQ(member->routines.tell(member, &position), 0);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const int64_t target = static_cast<int64_t>(random() % (plain.size() + 1));
    const uint16_t origin = static_cast<uint16_t>(random() % 3);
    const int64_t offset = origin == 0 ? target
                           : origin == 1
                               ? target - static_cast<int64_t>(position)
                               : target - size;
    ASSERT_EQ(member->routines.seek(member, origin, offset), 0);
    ASSERT_EQ(member->routines.tell(member, &position), 0);
    ASSERT_EQ(position, static_cast<uint64_t>(target));
    const uint32_t want = 1 + random() % static_cast<uint32_t>(buffer.size());
    uint32_t got = 0;
    ASSERT_EQ(member->routines.read(member, buffer.data(), want, &got), 0);
    const size_t left = plain.size() - static_cast<size_t>(target);
    ASSERT_EQ(got == 0, left == 0);
    ASSERT_LE(got, std::min<size_t>(want, left));
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + got,
                           plain.begin() + target));
    position += got;
    if (round % 10 == 9) {
      // Outside the member: before the start, beyond the end.
      EXPECT_NE(member->routines.seek(member, 0, -1), 0);
      EXPECT_NE(member->routines.seek(member, 2, 1), 0);
      EXPECT_NE(member->routines.seek(member, 0, size + 5), 0);
      uint64_t after = 0;
      ASSERT_EQ(member->routines.tell(member, &after), 0);
      EXPECT_EQ(after, position);
    }
  }
}

TEST(MemberSeek, RandomSeeksReadThePlainBytesOnEveryKindOfMember) {
  TempDir dir;
  const Bytes text = SampleText(300000, 7);
  auto entry = [](const std::string& name, const Bytes& content, bool deflate) {
    ZipEntry e;
    e.name = name;
    e.content = content;
    e.deflate = deflate;
    return e;
  };
  WriteFileBytes(dir.Path("stored.pages"),
                 BuildZip({entry("index.xml", text, false)}));
  WriteFileBytes(dir.Path("gz-in-zip.pages"),
                 BuildZip({entry("index.xml.gz", GzipBytes(text), true)}));
  std::filesystem::create_directory(dir.Path("plain.pages"));
  WriteFileBytes(dir.Path("plain.pages/index.xml"), text);
  std::filesystem::create_directory(dir.Path("gzip.pages"));
  WriteFileBytes(dir.Path("gzip.pages/index.xml.gz"), GzipBytes(text));

  struct Case {
    std::string path;
    Bytes plain;
  };
  const std::string corpus_zip = CorpusPath("pages09/testPages.pages");
  const std::string corpus_bundle = CorpusPath("pages09/pages4-package.pages");
  const Case kCases[] = {
      {corpus_zip, ZipMemberBytes(corpus_zip, "index.xml")},         // deflated
      {corpus_bundle, GunzipFile(corpus_bundle + "/index.xml.gz")},  // gzip
      {CorpusPath("other/testKeynote.key"),  // 2 MB deflated
       ZipMemberBytes(CorpusPath("other/testKeynote.key"), "index.apxl")},
      {dir.Path("stored.pages"), text},
      {dir.Path("gz-in-zip.pages"), text},
      {dir.Path("plain.pages"), text},
      {dir.Path("gzip.pages"), text},
  };
  uint32_t seed = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    FilterSession session(c.path);
    ASSERT_TRUE(session.Open()) << session.message();
    CheckRandomSeeks(session.member(), c.plain, seed++, 120);
    // After all that, a read from the start to the end still checks out.
    ASSERT_EQ(session.member()->routines.seek(session.member(), 0, 0), 0);
    int32_t status = 0;
    EXPECT_TRUE(ReadAll(session.member(), 65536, &status) == c.plain);
    EXPECT_EQ(status, 0) << session.message();
  }
}

// Raw bytes in memory; the Nth ReadAt can be made to fail.
class MemorySource final : public RawSource {
 public:
  explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got,
              Failure* failure) override {
    *got = 0;
    ++reads_;
    if (fail_at_ != 0 && reads_ >= fail_at_) {
      return Fail(failure, PackageError::kIoError, "injected read failure");
    }
    if (offset >= bytes_.size()) return true;
    *got = std::min<size_t>(size, bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), *got,
                static_cast<uint8_t*>(buffer));
    bytes_read_ += *got;
    return true;
  }
  void FailFrom(int read) { fail_at_ = reads_ + read; }
  void Heal() { fail_at_ = 0; }
  // Raw bytes handed out since the last call.
  uint64_t TakeBytesRead() { return std::exchange(bytes_read_, 0); }

 private:
  Bytes bytes_;
  int reads_ = 0;
  int fail_at_ = 0;
  uint64_t bytes_read_ = 0;
};

Bytes DrainStream(DecodedStream* stream, Failure* failure, bool* ok) {
  Bytes out;
  Bytes buffer(7000);
  *ok = true;
  for (;;) {
    size_t got = 0;
    if (!stream->Read(buffer.data(), buffer.size(), &got, failure)) {
      *ok = false;
      return out;
    }
    if (got == 0) return out;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
}

// What zlib makes of a raw deflate stream: the bytes it puts out before it
// fails or ends, and whether it failed (damage, or input ending early).
Bytes ZlibInflate(const Bytes& raw, bool* failed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  Bytes out;
  Bytes buffer(5000);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  int status = Z_OK;
  do {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer.begin(),
               buffer.begin() + (buffer.size() - z.avail_out));
  } while (status == Z_OK);
  inflateEnd(&z);
  *failed = status != Z_STREAM_END;
  return out;
}

// Damage stops the stream where zlib stops, with the same bytes before it,
// whichever engine the build has: bytes changed at many places of members
// of stored, fixed and dynamic blocks, and members cut short.
TEST(DecodedStreamEngine, DamageStopsWhereZlibStops) {
  std::mt19937 random(29);
  int failures = 0;
  for (int level : {0, 1, 6, 9}) {
    const Bytes text = SampleText(150000, static_cast<uint32_t>(level) + 1);
    const Bytes good = ToBytes(pages::testing::RawDeflate(
        std::string(text.begin(), text.end()), level));
    for (int trial = 0; trial < 100; ++trial) {
      Bytes raw = good;
      if (trial % 4 == 3) {
        raw.resize(random() % raw.size());
      } else {
        for (int k = 0; k <= trial % 3; ++k)
          raw[random() % raw.size()] ^=
              static_cast<uint8_t>(1 + random() % 255);
      }
      SCOPED_TRACE(::testing::Message()
                   << "level " << level << " trial " << trial);
      bool zlib_failed = false;
      const Bytes expected = ZlibInflate(raw, &zlib_failed);
      DecodedStreamOptions options;
      options.coding = Coding::kRawDeflate;
      std::unique_ptr<DecodedStream> stream;
      Failure failure;
      ASSERT_TRUE(DecodedStream::Create(std::make_unique<MemorySource>(raw),
                                        options, &stream, &failure));
      bool ok = false;
      const Bytes got = DrainStream(stream.get(), &failure, &ok);
      EXPECT_EQ(!ok, zlib_failed) << failure.message;
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected);
      if (!ok) {
        ++failures;
        EXPECT_EQ(failure.error, PackageError::kDamaged);
      }
    }
  }
  EXPECT_GT(failures, 100);  // many changes are damage that shows
}

TEST(DecodedStreamEngine, CheckpointsStayBoundedAndSeeksStayExact) {
  const Bytes text = SampleText(3 << 20, 11);
  DecodedStreamOptions options;
  options.coding = Coding::kRawDeflate;
  options.has_expected = true;
  options.expected_size = text.size();
  options.expected_crc = static_cast<uint32_t>(
      crc32(0, text.data(), static_cast<uInt>(text.size())));
  options.checkpoint_interval = 4096;
  std::unique_ptr<DecodedStream> stream;
  Failure failure;
  ASSERT_TRUE(DecodedStream::Create(
      std::make_unique<MemorySource>(RawDeflateBytes(text)), options, &stream,
      &failure));
  bool ok = false;
  ASSERT_TRUE(DrainStream(stream.get(), &failure, &ok) == text);
  ASSERT_TRUE(ok) << failure.message;
  EXPECT_GT(stream->CheckpointCount(), 1u);
  EXPECT_LE(stream->CheckpointCount(), DecodedStream::kMaxCheckpoints);
  std::mt19937 random(5);
  Bytes buffer(3000);
  for (int i = 0; i < 60; ++i) {
    uint64_t target = random() % text.size();
    ASSERT_TRUE(stream->Seek(target, &failure)) << failure.message;
    size_t got = 0;
    ASSERT_TRUE(stream->Read(buffer.data(), buffer.size(), &got, &failure));
    ASSERT_GT(got, 0u);
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + got,
                           text.begin() + target));
  }
  EXPECT_LE(stream->CheckpointCount(), DecodedStream::kMaxCheckpoints);
}

// A host that returns to saved positions pays per return what it pays on a
// small member: on a member of 200 spacings, every seek reads at most one
// spacing (plus the input buffers around it) of raw data.
TEST(DecodedStreamEngine, SeekCostStaysWithinOneSpacingOnALongMember) {
  constexpr uint64_t kSpacing = 64 << 10;
  constexpr uint64_t kInputBuffer = 64 << 10;  // what one raw read asks for
  const Bytes text = SampleText(200 * kSpacing, 13);
  auto source = std::make_unique<MemorySource>(text);
  MemorySource* raw = source.get();
  DecodedStreamOptions options;
  options.coding = Coding::kStored;
  options.checkpoint_interval = kSpacing;
  std::unique_ptr<DecodedStream> stream;
  Failure failure;
  ASSERT_TRUE(
      DecodedStream::Create(std::move(source), options, &stream, &failure));
  bool ok = false;
  ASSERT_TRUE(DrainStream(stream.get(), &failure, &ok) == text);
  ASSERT_TRUE(ok) << failure.message;
  EXPECT_LE(stream->CheckpointCount(), DecodedStream::kMaxCheckpoints);
  std::mt19937 random(17);
  Bytes buffer(100);
  for (int i = 0; i < 100; ++i) {
    const uint64_t target = random() % (text.size() - buffer.size());
    SCOPED_TRACE(target);
    raw->TakeBytesRead();
    ASSERT_TRUE(stream->Seek(target, &failure)) << failure.message;
    size_t got = 0;
    ASSERT_TRUE(stream->Read(buffer.data(), buffer.size(), &got, &failure));
    ASSERT_EQ(got, buffer.size());
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(),
                           text.begin() + static_cast<ptrdiff_t>(target)));
    EXPECT_LE(raw->TakeBytesRead(), kSpacing + 2 * kInputBuffer);
  }
}

// A reader that goes back to places of a member smaller than one spacing
// (reading order visits what is stored before the body) decodes from the
// start once; later returns near the first start from where it landed.
TEST(DecodedStreamEngine, ASeekBackLeavesACheckpointWhereItLanded) {
  const Bytes text = SampleText(600000, 19);
  const Bytes deflated = RawDeflateBytes(text);
  auto source = std::make_unique<MemorySource>(deflated);
  MemorySource* raw = source.get();
  DecodedStreamOptions options;
  options.coding = Coding::kRawDeflate;
  std::unique_ptr<DecodedStream> stream;
  Failure failure;
  ASSERT_TRUE(
      DecodedStream::Create(std::move(source), options, &stream, &failure));
  Bytes buffer(100);
  size_t got = 0;
  ASSERT_TRUE(stream->Seek(550000, &failure)) << failure.message;
  ASSERT_EQ(stream->CheckpointCount(), 0u);  // one spacing is 1 MiB
  raw->TakeBytesRead();
  ASSERT_TRUE(stream->Seek(400000, &failure)) << failure.message;
  const uint64_t from_the_start = raw->TakeBytesRead();
  EXPECT_EQ(stream->CheckpointCount(), 1u);
  for (const uint64_t target : {420000u, 410000u, 440000u, 405000u}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(stream->Seek(550000, &failure)) << failure.message;
    raw->TakeBytesRead();
    ASSERT_TRUE(stream->Seek(target, &failure)) << failure.message;
    // From the checkpoint at 400000, not from the start again.
    EXPECT_LT(raw->TakeBytesRead(), from_the_start / 2);
    ASSERT_TRUE(stream->Read(buffer.data(), buffer.size(), &got, &failure));
    ASSERT_EQ(got, buffer.size());
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(),
                           text.begin() + static_cast<ptrdiff_t>(target)));
  }
}

// A member whose start is kept: going back into it reads memory, not the
// raw data; past the limit the member reads as it always does.
TEST(KeptMember, GoingBackIntoTheKeptStartReadsNoRawBytes) {
  const Bytes text = SampleText(300000, 23);
  auto source = std::make_unique<MemorySource>(RawDeflateBytes(text));
  MemorySource* raw = source.get();
  DecodedStreamOptions options;
  options.coding = Coding::kRawDeflate;
  std::unique_ptr<DecodedStream> decoded;
  Failure failure;
  ASSERT_TRUE(
      DecodedStream::Create(std::move(source), options, &decoded, &failure));
  KeptMemberStream stream(std::move(decoded), 200000);
  Bytes buffer(4096);
  size_t got = 0;
  Bytes read;
  while (stream.Tell() < 250000) {
    ASSERT_TRUE(stream.Read(buffer.data(), buffer.size(), &got, &failure));
    ASSERT_GT(got, 0u);
    read.insert(read.end(), buffer.begin(), buffer.begin() + got);
  }
  EXPECT_TRUE(std::equal(read.begin(), read.end(), text.begin()));
  EXPECT_LE(stream.kept(), 200000u);
  EXPECT_GT(stream.kept(), 190000u);
  raw->TakeBytesRead();
  for (const uint64_t target : {150000u, 1000u, 120000u, 0u}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(stream.Seek(target, &failure));
    ASSERT_TRUE(stream.Read(buffer.data(), buffer.size(), &got, &failure));
    ASSERT_EQ(got, buffer.size());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(),
                           text.begin() + static_cast<ptrdiff_t>(target)));
  }
  EXPECT_EQ(raw->TakeBytesRead(), 0u);
  // Past what is kept, the member itself, to its end and its checks.
  ASSERT_TRUE(stream.Seek(260000, &failure));
  read.clear();
  do {
    ASSERT_TRUE(stream.Read(buffer.data(), buffer.size(), &got, &failure))
        << failure.message;
    read.insert(read.end(), buffer.begin(), buffer.begin() + got);
  } while (got > 0);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), text.begin() + 260000));
  EXPECT_EQ(read.size(), text.size() - 260000);
}

// What a reader sees of a stream read to its end in pieces of one size: the
// bytes, and the failure (kind, words, place) that ended it, if one did.
struct ReadToEnd {
  Bytes bytes;
  bool failed = false;
  PackageError error = PackageError::kNone;
  std::string message;
  uint64_t failed_at = 0;
  bool operator==(const ReadToEnd&) const = default;
};

ReadToEnd ReadInPieces(MemberStream& stream, size_t piece) {
  ReadToEnd r;
  Bytes buffer(piece);
  for (;;) {
    size_t got = 0;
    Failure failure;
    if (!stream.Read(buffer.data(), buffer.size(), &got, &failure)) {
      r.failed = true;
      r.error = failure.error;
      r.message = failure.message;
      r.failed_at = r.bytes.size();
      return r;
    }
    if (got == 0) return r;
    r.bytes.insert(r.bytes.end(), buffer.begin(), buffer.begin() + got);
  }
}

// The block a stream leaves to its thread's next one: the next keeps its
// own member's bytes alone, within its own limit, and reads them again as
// they came; so does a stream on another thread meanwhile.
TEST(KeptMember, ABlockLeftByAnEarlierStreamServesTheNextWithinItsLimit) {
  const auto open = [](const Bytes& text) {
    DecodedStreamOptions options;
    options.coding = Coding::kRawDeflate;
    std::unique_ptr<DecodedStream> decoded;
    Failure failure;
    EXPECT_TRUE(DecodedStream::Create(
        std::make_unique<MemorySource>(RawDeflateBytes(text)), options,
        &decoded, &failure));
    return decoded;
  };
  // Reads the member whole, then again at places inside and past what is
  // kept, each against the plain bytes.
  const auto check = [&](const Bytes& text, uint64_t limit) {
    KeptMemberStream stream(open(text), limit);
    const ReadToEnd read = ReadInPieces(stream, 4096);
    EXPECT_FALSE(read.failed);
    EXPECT_TRUE(read.bytes == text);
    EXPECT_LE(stream.kept(), limit);
    EXPECT_EQ(stream.kept(), std::min<uint64_t>(limit, text.size()));
    const uint64_t past = std::min<uint64_t>(stream.kept() + 10, text.size());
    for (const uint64_t target :
         {uint64_t{0}, stream.kept() / 2, past, uint64_t{7}}) {
      SCOPED_TRACE(target);
      Failure failure;
      ASSERT_TRUE(stream.Seek(target, &failure));
      const ReadToEnd rest = ReadInPieces(stream, 3000);
      EXPECT_FALSE(rest.failed);
      EXPECT_TRUE(std::equal(rest.bytes.begin(), rest.bytes.end(),
                             text.begin() + static_cast<ptrdiff_t>(target),
                             text.end()));
    }
  };
  check(SampleText(300000, 41), uint64_t{1} << 20);
  check(SampleText(50000, 43), 20000);  // the block left is far larger
  check(SampleText(120000, 47), uint64_t{1} << 20);
  std::thread other([&] { check(SampleText(70000, 53), 30000); });
  check(SampleText(2000, 59), 1000);
  other.join();
  check(SampleText(900000, 61), uint64_t{1} << 20);
}

// Decoding ahead into the kept bytes moves no failure: over a member that
// reads whole, one whose checksum is wrong, one cut short, one longer than
// it declares and one whose raw bytes fail to read, read in pieces of
// several sizes, the kept stream gives the bytes and the failure that the
// member alone gives, with the limit before, inside and past its end; and
// the kept bytes read again the same after it.
TEST(KeptMember, ReadsAndFailsWhereTheMemberAloneDoes) {
  const Bytes text = SampleText(120000, 31);
  const Bytes deflated = RawDeflateBytes(text);
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, text.data(), static_cast<uInt>(text.size())));
  enum class Kind { kWhole, kBadChecksum, kCutShort, kLonger, kRawFailure };
  const auto open = [&](Kind kind) {
    // The raw failure on the second of the 64 KiB reads of stored bytes.
    DecodedStreamOptions options;
    options.coding =
        kind == Kind::kRawFailure ? Coding::kStored : Coding::kRawDeflate;
    options.has_expected = true;
    options.expected_size =
        kind == Kind::kLonger ? text.size() - 999 : text.size();
    options.expected_crc = kind == Kind::kBadChecksum ? crc ^ 1 : crc;
    Bytes raw = kind == Kind::kRawFailure ? text : deflated;
    if (kind == Kind::kCutShort) raw.resize(raw.size() / 2);
    auto source = std::make_unique<MemorySource>(raw);
    if (kind == Kind::kRawFailure) source->FailFrom(2);
    std::unique_ptr<DecodedStream> decoded;
    Failure failure;
    EXPECT_TRUE(
        DecodedStream::Create(std::move(source), options, &decoded, &failure));
    return decoded;
  };
  size_t failures = 0;
  for (const Kind kind : {Kind::kWhole, Kind::kBadChecksum, Kind::kCutShort,
                          Kind::kLonger, Kind::kRawFailure}) {
    for (const size_t piece : {size_t{1}, size_t{777}, size_t{65536}}) {
      std::unique_ptr<DecodedStream> alone_stream = open(kind);
      const ReadToEnd alone = ReadInPieces(*alone_stream, piece);
      failures += alone.failed;
      EXPECT_EQ(alone.failed, kind != Kind::kWhole);
      for (const uint64_t limit : {uint64_t{5000}, uint64_t{50000},
                                   uint64_t{120000}, uint64_t{1} << 20}) {
        SCOPED_TRACE(::testing::Message()
                     << "kind " << static_cast<int>(kind) << " piece " << piece
                     << " limit " << limit);
        KeptMemberStream kept(open(kind), limit);
        const ReadToEnd read = ReadInPieces(kept, piece);
        EXPECT_EQ(read.bytes.size(), alone.bytes.size());
        EXPECT_TRUE(read == alone) << read.message << " / " << alone.message;
        EXPECT_LE(kept.kept(), limit);
        // What is kept reads again as it read the first time.
        const size_t again = static_cast<size_t>(
            std::min<uint64_t>(kept.kept(), read.bytes.size()));
        Failure failure;
        ASSERT_TRUE(kept.Seek(0, &failure));
        Bytes buffer(again);
        size_t got = 0;
        if (again > 0) {
          ASSERT_TRUE(kept.Read(buffer.data(), again, &got, &failure));
          EXPECT_EQ(got, again);
          EXPECT_TRUE(
              std::equal(buffer.begin(), buffer.end(), read.bytes.begin()));
        }
      }
    }
  }
  EXPECT_EQ(failures, 4u * 3u);
}

// The size a package declares only sets memory aside for the kept bytes:
// too small, too large, past the limit or absent, the member reads the
// same, keeps the same bytes, and goes back into them the same.
TEST(KeptMember, TheDeclaredSizeChangesNothingThatIsRead) {
  const Bytes text = SampleText(300000, 29);
  const Bytes gzip = GzipBytes(text);
  const uint64_t limit = 200000;
  const uint64_t kDeclared[] = {
      0, 1, 4096, 100000, text.size(), limit, limit + 1, UINT64_MAX, 299999};
  uint64_t kept_without = 0;
  for (const uint64_t declared : kDeclared) {
    SCOPED_TRACE(declared);
    DecodedStreamOptions options;
    options.coding = Coding::kGzip;
    options.size_hint = declared;
    std::unique_ptr<DecodedStream> decoded;
    Failure failure;
    ASSERT_TRUE(DecodedStream::Create(std::make_unique<MemorySource>(gzip),
                                      options, &decoded, &failure));
    KeptMemberStream stream(std::move(decoded), limit);
    EXPECT_EQ(stream.SizeHint(), declared);
    Bytes buffer(5000);
    size_t got = 0;
    Bytes read;
    do {
      ASSERT_TRUE(stream.Read(buffer.data(), buffer.size(), &got, &failure))
          << failure.message;
      read.insert(read.end(), buffer.begin(), buffer.begin() + got);
    } while (got > 0);
    EXPECT_TRUE(read == text);
    if (declared == 0) kept_without = stream.kept();
    EXPECT_EQ(stream.kept(), kept_without);
    for (const uint64_t target : {150000u, 1u, 195000u, 0u}) {
      ASSERT_TRUE(stream.Seek(target, &failure));
      ASSERT_TRUE(stream.Read(buffer.data(), buffer.size(), &got, &failure));
      ASSERT_EQ(got, buffer.size());
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(),
                             text.begin() + static_cast<ptrdiff_t>(target)))
          << target;
    }
  }
  EXPECT_GT(kept_without, 190000u);
}

TEST(DecodedStreamEngine, FailedRawReadFailsTheReadAndASeekBackRecovers) {
  const Bytes text = SampleText(400000, 3);
  for (Coding coding : {Coding::kStored, Coding::kRawDeflate, Coding::kGzip}) {
    SCOPED_TRACE(static_cast<int>(coding));
    const Bytes raw = coding == Coding::kStored ? text
                      : coding == Coding::kGzip ? GzipBytes(text)
                                                : RawDeflateBytes(text);
    auto source = std::make_unique<MemorySource>(raw);
    MemorySource* raw_source = source.get();
    DecodedStreamOptions options;
    options.coding = coding;
    std::unique_ptr<DecodedStream> stream;
    Failure failure;
    ASSERT_TRUE(
        DecodedStream::Create(std::move(source), options, &stream, &failure));
    raw_source->FailFrom(2);
    bool ok = true;
    Bytes before = DrainStream(stream.get(), &failure, &ok);
    ASSERT_FALSE(ok);
    EXPECT_EQ(failure.error, PackageError::kIoError);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), text.begin()));
    // The failure sticks at that point until the caller seeks.
    raw_source->Heal();
    size_t got = 5;
    uint8_t byte = 0;
    EXPECT_FALSE(stream->Read(&byte, 1, &got, &failure));
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(stream->Seek(0, &failure)) << failure.message;
    EXPECT_TRUE(DrainStream(stream.get(), &failure, &ok) == text);
    EXPECT_TRUE(ok) << failure.message;
  }
}

TEST(DecodedStreamEngine, ConcatenatedGzipMembersReadAsOne) {
  const Bytes first = SampleText(5000, 1);
  const Bytes second = SampleText(7000, 2);
  Bytes raw = GzipBytes(first);
  const Bytes more = GzipBytes(second);
  raw.insert(raw.end(), more.begin(), more.end());
  DecodedStreamOptions options;
  options.coding = Coding::kGzip;
  std::unique_ptr<DecodedStream> stream;
  Failure failure;
  ASSERT_TRUE(DecodedStream::Create(std::make_unique<MemorySource>(raw),
                                    options, &stream, &failure));
  bool ok = false;
  Bytes got = DrainStream(stream.get(), &failure, &ok);
  ASSERT_TRUE(ok) << failure.message;
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(got == expected);
}

// The CRC-32 is checked over every byte of the member, also when it comes in
// many reads: a member whose declared CRC is that of the same bytes with the
// first or the last one changed is damaged, and so is an empty member
// declaring any CRC but 0.
TEST(DecodedStreamEngine, ChecksumCoversEveryByteOfTheMember) {
  auto crc_of = [](const Bytes& b) {
    return static_cast<uint32_t>(
        crc32(0, b.data(), static_cast<uInt>(b.size())));
  };
  for (const Coding coding : {Coding::kStored, Coding::kRawDeflate}) {
    for (const size_t size :
         {size_t{0}, size_t{1}, size_t{16}, size_t{70001}}) {
      const Bytes text = SampleText(size, 3);
      std::vector<std::pair<std::string, uint32_t>> crcs = {
          {"true", crc_of(text)}, {"true with one bit off", crc_of(text) ^ 1}};
      if (size != 0) {
        Bytes changed = text;
        changed.front() ^= 0x01;
        crcs.emplace_back("of the first byte changed", crc_of(changed));
        changed = text;
        changed.back() ^= 0x80;
        crcs.emplace_back("of the last byte changed", crc_of(changed));
      }
      for (const auto& [what, crc] : crcs) {
        SCOPED_TRACE(
            std::string(coding == Coding::kStored ? "stored" : "deflated") +
            ", " + std::to_string(size) + " bytes, CRC " + what);
        DecodedStreamOptions options;
        options.coding = coding;
        options.has_expected = true;
        options.expected_size = text.size();
        options.expected_crc = crc;
        std::unique_ptr<DecodedStream> stream;
        Failure failure;
        ASSERT_TRUE(DecodedStream::Create(
            std::make_unique<MemorySource>(
                coding == Coding::kStored ? text : RawDeflateBytes(text)),
            options, &stream, &failure));
        bool ok = false;
        const Bytes got = DrainStream(stream.get(), &failure, &ok);
        if (what == "true") {
          EXPECT_TRUE(ok) << failure.message;
          EXPECT_TRUE(got == text);
        } else {
          EXPECT_FALSE(ok);
          EXPECT_EQ(failure.error, PackageError::kDamaged);
          EXPECT_NE(failure.message.find("checksum"), std::string::npos)
              << failure.message;
        }
      }
    }
  }
}

}  // namespace
}  // namespace pages::package::testing
