// set_data_fuzzer.cc: what a host may do with the position block. Opens the
// document of the input through in-memory host objects, then runs the
// input's operations: section and read calls with stops after a chosen
// number of stop points, and VwGetData / VwSetData with blocks saved
// earlier, blocks changed by one byte, blocks of arbitrary bytes, and saved
// blocks whose position words are replaced and signed again as the reader
// signs them (a host can read everything a block holds, so it can forge one).
//
// Input: byte 0 the read size of the member (0: whole reads), byte 1 the
// number of arbitrary blocks (low 3 bits) and whether the host asks for
// reading order (bit 3), 31 operation bytes, the arbitrary 56-byte blocks,
// then the document XML.
//
// Besides the sanitizers it checks: the text runs of the body never claim
// more units than the filter's buffer, and a block that the filter gave out
// gives, set back in, the same output for the same read as it gave the
// first time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "frame/entry_points.h"
#include "memory_stream.h"
#include "pages_abi.h"

namespace {

using pages::testing::MemoryStream;

constexpr size_t kHeader = 33;
constexpr size_t kBlock = sizeof(VwSaveData);
constexpr size_t kMaxInput = 1 << 20;
constexpr int kStopBudget = 20000;  // stop points answered per input

[[noreturn]] void Violation(const char* what) {
  std::fprintf(stderr, "filter promise broken: %s\n", what);
  std::abort();
}

// --- the host's output routines: one document at a time -------------------

struct Output {
  uint64_t hash = 0xcbf29ce484222325ull;
  int stops_left = 0;  // stop points to let pass in this read
  int budget = kStopBudget;
  void Mix(uint64_t v) {
    hash ^= v;
    hash *= 0x100000001b3ull;
  }
};
Output g_out;

int32_t Structure(uint32_t event, uint32_t value, uint32_t, uint32_t) {
  g_out.Mix(0x9600 + event);
  g_out.Mix(value);
  return 0;
}
int32_t Control(uint32_t code, uint32_t, uint32_t) {
  g_out.Mix(0x200 + code);
  return 0;
}
int32_t Break(uint32_t kind, uint32_t, uint32_t, uint32_t) {
  g_out.Mix(0x500 + kind);
  if (kind != kBreakStopPoint) return 0;
  if (--g_out.budget <= 0 || g_out.stops_left <= 0) return 1;
  --g_out.stops_left;
  return 0;
}
int32_t Error(uint32_t code, uint32_t, uint32_t) {
  g_out.Mix(0x1400 + code);
  return 0;
}
int32_t ItemOpen(uint32_t code, int32_t number, int32_t* variable, uint32_t,
                 uint32_t) {
  if (variable == nullptr) Violation("item open without its variable");
  g_out.Mix(code ^ static_cast<uint32_t>(number));
  return 0;
}
int32_t TextRun(const uint16_t* units, uint16_t count, uint32_t charset,
                uint32_t, uint32_t) {
  if (charset != PAGES_CHARSET_UNICODE)
    Violation("text in another character set");
  for (uint16_t i = 0; i < count; ++i) g_out.Mix(units[i]);
  return 0;
}
int32_t Attribute(uint32_t, uint32_t, uint32_t on, uint32_t, uint32_t,
                  uint32_t) {
  g_out.Mix(0x8d00 + on);
  return 0;
}

// --- in-memory package: file handle -> package -> "index.xml" ------------

struct Package {
  HostObject file;
  HostObject package;
  MemoryStream member;
  bool member_open = false;
  bool package_open = false;
};
Package* g_package = nullptr;

int32_t CloseNothing(HostObject*) { return 0; }
int32_t ClosePackage(HostObject*) {
  g_package->package_open = false;
  return 0;
}
int32_t CloseMember(HostObject*) {
  g_package->member_open = false;
  return 0;
}
int32_t FileRequest(HostObject** field, uint32_t code, void*, uint32_t) {
  if (code != kHostRequestOpenPackage) return 1;
  *field = &g_package->package;
  g_package->package_open = true;
  return 0;
}
int32_t OpenMember(HostObject** field, uint32_t code, void* record, uint32_t) {
  if (code != kHostRequestOpenMember) return 1;
  const auto* request = static_cast<const MemberRequest*>(record);
  if (std::strcmp(request->name, "index.xml") != 0) return 1;
  *field = g_package->member.host();
  g_package->member_open = true;
  return 0;
}

// --- forging a block as the reader signs it ---------------------------------

uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Takes the reader's tag, nonce and document identity from a block it wrote
// (bytes 0 to 23) and the rest of the position from other, then signs it.
VwSaveData Forge(const VwSaveData& genuine, const uint8_t* other) {
  VwSaveData b = genuine;
  std::memcpy(b.reader_state + 24, other + 24,
              16);  // offset, node, flags, failure
  const uint32_t check =
      static_cast<uint32_t>(Fnv1a(b.reader_state + 8, 40) ^ 0x5bd1e995u);
  for (int i = 0; i < 4; ++i)
    b.reader_state[4 + i] = static_cast<uint8_t>(check >> (8 * i));
  return b;
}

struct Slot {
  bool saved = false;
  VwSaveData block{};
  // The first read after the save: its stop count and output, if seen.
  bool awaiting = false;
  bool known = false;
  int stops = 0;
  uint64_t hash = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader || size > kMaxInput) return 0;
  const size_t blocks = data[1] & 7;
  if (size < kHeader + blocks * kBlock) return 0;
  const uint8_t* ops = data + 2;
  const uint8_t* arbitrary = data + kHeader;
  const uint8_t* xml = arbitrary + blocks * kBlock;
  const size_t xml_size = size - kHeader - blocks * kBlock;

  Package package;
  package.file.routines = HostObjectRoutines{
      &CloseNothing, nullptr, nullptr, nullptr, nullptr, nullptr, &FileRequest};
  package.package.routines = HostObjectRoutines{
      &ClosePackage, nullptr, nullptr, nullptr, nullptr, nullptr, &OpenMember};
  package.member.Reset(
      std::string_view(reinterpret_cast<const char*>(xml), xml_size));
  package.member.max_read = data[0];
  package.member.object.routines.close = &CloseMember;
  g_package = &package;
  g_out = Output{};

  VwProc* proc = VwAllocProc();
  if (proc == nullptr) return 0;
  uint32_t local = 0;
  VwLocalUp(1, &local, proc);
  VwSetUser(11, 22, proc);
  VwSetSoRtn(kHostRoutineControl, reinterpret_cast<VwRoutine>(&Control), proc);
  VwSetSoRtn(kHostRoutineBreak, reinterpret_cast<VwRoutine>(&Break), proc);
  VwSetSoRtn(kHostRoutineError, reinterpret_cast<VwRoutine>(&Error), proc);
  VwSetSoRtn(kHostRoutineItemOpen, reinterpret_cast<VwRoutine>(&ItemOpen),
             proc);
  VwSetSoRtn(kHostRoutineTextRun, reinterpret_cast<VwRoutine>(&TextRun), proc);
  VwSetSoRtn(kHostRoutineAttribute, reinterpret_cast<VwRoutine>(&Attribute),
             proc);
  if ((data[1] & 8) != 0) PagesSetStructureRoutine(&Structure, proc);

  if (VwStreamOpen(&package.file, 0, 0, 0, proc) == 0) {
    Slot slots[4];
    // Set when a genuine block went back in: the next read with the same
    // stop count must repeat what that block gave the first time.
    const Slot* expect = nullptr;
    auto moved = [&] {
      for (Slot& s : slots) s.awaiting = false;
      expect = nullptr;
    };
    auto set = [&](const VwSaveData& block) {
      moved();
      VwSetData(&block, proc);
    };
    size_t next_block = 0;
    auto take_block = [&]() -> const uint8_t* {
      static const uint8_t zero[kBlock] = {};
      if (blocks == 0) return zero;
      return arbitrary + kBlock * (next_block++ % blocks);
    };
    for (int round = 0; round < 3 && g_out.budget > 0; ++round) {
      for (size_t i = 0; i + 2 < kHeader && g_out.budget > 0; ++i) {
        const uint8_t op = ops[i];
        const int arg = op >> 4;
        switch (op & 15) {
          case 0:
            moved();
            VwStreamSection(&package.file, proc);
            break;
          case 1:
          case 8: {
            const int stops = (op & 15) == 8 ? kStopBudget : arg * arg;
            g_out.stops_left = stops;
            const uint64_t before = g_out.hash;
            g_out.hash = 0xcbf29ce484222325ull;
            VwStreamRead(&package.file, proc);
            const uint64_t got = g_out.hash;
            g_out.hash = before ^ got;
            if (expect != nullptr && expect->stops == stops &&
                got != expect->hash)
              Violation("a block set back in gives other output");
            for (Slot& s : slots) {
              if (!s.awaiting) continue;
              s.awaiting = false;
              s.known = true;
              s.stops = stops;
              s.hash = got;
            }
            expect = nullptr;
            break;
          }
          case 2: {
            Slot& s = slots[arg & 3];
            VwGetData(&s.block, proc);
            s.saved = true;
            s.awaiting = true;
            s.known = false;
            break;
          }
          case 3: {
            const Slot& s = slots[arg & 3];
            set(s.saved ? s.block : VwSaveData{});
            if (s.saved && s.known) expect = &s;
            break;
          }
          case 4: {
            VwSaveData b;
            std::memcpy(&b, take_block(), kBlock);
            set(b);
            break;
          }
          case 5: {
            VwSaveData b = slots[arg & 3].block;
            reinterpret_cast<uint8_t*>(&b)[(op * 7u) % kBlock] ^=
                static_cast<uint8_t>(1u << (arg & 7));
            set(b);
            break;
          }
          case 6:
            set(Forge(slots[arg & 3].block, take_block()));
            break;
          case 7:
            set(VwSaveData{});
            break;
          default: {
            // The block as it stands, with its front-matter flag changed.
            VwSaveData b;
            VwGetData(&b, proc);
            b.front_matter_done = static_cast<uint8_t>(arg);
            set(b);
            break;
          }
        }
      }
    }
    VwStreamClose(&package.file, proc);
    if (package.member_open || package.package_open)
      Violation("the close left a host object open");
  }
  VwFreeProc(proc);
  g_package = nullptr;
  return 0;
}
