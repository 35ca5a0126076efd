// The built filter as a host sees it: loaded with dlopen, every entry point
// found by name, the routine table and the identity items read through the
// exported routines only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pages_abi.h"

namespace {

using GetRtnsFn = void (*)(VwRtns*, uint16_t);
using GetInfoFn = int32_t (*)(void*, uint16_t);
using NoArgsFn = int32_t (*)(void);

// The 22 names a host may look up, and the routine behind each.
struct ExportedName {
  const char* name;
  const char* routine;
};
constexpr ExportedName kExportedNames[] = {
    {"SODummy", "SODummy"},
    {"VwGetSectionDataFunc", "SODummy"},
    {"VwSetSectionDataFunc", "SODummy"},
    {"VwStreamReadRecord", "SODummy"},
    {"VwDoSpecial", "VwDoSpecial"},
    {"VwStreamSeek", "VwDoSpecial"},
    {"VwStreamTell", "VwDoSpecial"},
    {"VwGetRtns", "VwGetRtns"},
    {"VwGetInfo", "VwGetInfo"},
    {"VwAllocProc", "VwAllocProc"},
    {"VwFreeProc", "VwFreeProc"},
    {"VwLocalUp", "VwLocalUp"},
    {"VwLocalDown", "VwLocalDown"},
    {"VwSetUser", "VwSetUser"},
    {"VwSetSoRtn", "VwSetSoRtn"},
    {"VwGetData", "VwGetData"},
    {"VwSetData", "VwSetData"},
    {"VwStreamOpen", "VwStreamOpen"},
    {"VwStreamClose", "VwStreamClose"},
    {"VwStreamSection", "VwStreamSection"},
    {"VwStreamRead", "VwStreamRead"},
    {"PagesSetStructureRoutine", "PagesSetStructureRoutine"},
};
static_assert(std::size(kExportedNames) == 22);

// The names of the version script the library is linked with: every
// "name;" line.
std::set<std::string> VersionScriptNames(const char* path) {
  std::set<std::string> names;
  std::ifstream in(path);
  std::string line;
  const std::regex entry("^\\s*(\\w+);");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, entry)) names.insert(m[1]);
  return names;
}

// The version script decides what leaves the library; the table above must
// name exactly that, or a name would go unchecked (or be looked for in
// vain).
TEST(FilterExports, TheTableNamesExactlyTheVersionScriptsNames) {
  const std::set<std::string> script = VersionScriptNames(PAGES_FILTER_EXPORTS);
  ASSERT_FALSE(script.empty()) << "cannot read " << PAGES_FILTER_EXPORTS;
  std::set<std::string> table;
  for (const ExportedName& e : kExportedNames) table.insert(e.name);
  EXPECT_EQ(table, script);
}

class LoadedFilter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle_ = dlopen(PAGES_FILTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) load_error_ = dlerror();
  }
  static void TearDownTestSuite() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(handle_, nullptr)
        << "dlopen " << PAGES_FILTER_LIBRARY << ": " << load_error_;
  }

  // The address of name, or null (and a test failure) when it is missing.
  static void* Find(const char* name) {
    void* address = dlsym(handle_, name);
    EXPECT_NE(address, nullptr) << name << " is not exported";
    return address;
  }
  template <typename Fn>
  static Fn FindAs(const char* name) {
    return reinterpret_cast<Fn>(Find(name));
  }
  static VwRoutine Routine(const char* name) {
    return reinterpret_cast<VwRoutine>(Find(name));
  }

  static void* handle_;
  static std::string load_error_;
};

void* LoadedFilter::handle_ = nullptr;
std::string LoadedFilter::load_error_;

TEST_F(LoadedFilter, ExportsEveryNameAndEachAliasIsItsRoutine) {
  for (const ExportedName& e : kExportedNames) {
    SCOPED_TRACE(e.name);
    void* address = Find(e.name);
    void* routine = Find(e.routine);
    EXPECT_EQ(address, routine) << e.name << " is not " << e.routine;
  }
}

TEST_F(LoadedFilter, DoNothingRoutinesAnswerZeroUnderEveryName) {
  for (const char* name :
       {"VwDoSpecial", "VwStreamSeek", "VwStreamTell", "SODummy",
        "VwGetSectionDataFunc", "VwSetSectionDataFunc", "VwStreamReadRecord"}) {
    SCOPED_TRACE(name);
    auto fn = FindAs<NoArgsFn>(name);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 0);
  }
}

// ---------------------------------------------------------------------------
// The routine table.

// What each slot holds once written: a routine name, or null for empty.
// min_version is the first version that writes the slot.
struct SlotRule {
  const char* routine;
  uint16_t min_version;
};
constexpr std::array<SlotRule, PAGES_RTNS_SLOT_COUNT> kSlotRules = [] {
  std::array<SlotRule, PAGES_RTNS_SLOT_COUNT> r{};
  const char* first[] = {"VwStreamOpen", "VwStreamSection", "VwStreamRead",
                         "VwDoSpecial",  "VwDoSpecial",     "VwGetInfo",
                         "VwGetData",    "VwSetData",       "VwLocalUp",
                         "VwLocalDown",  "VwAllocProc",     "VwFreeProc",
                         "VwSetUser",    "VwSetSoRtn",      "VwStreamClose",
                         nullptr,        nullptr,           "SODummy"};
  for (int i = 0; i < 18; ++i) r[i] = {first[i], 1};
  r[18] = {"VwDoSpecial", 19};
  for (int i = 19; i <= 22; ++i) r[i] = {nullptr, 23};
  for (int i = 23; i <= 33; ++i) r[i] = {nullptr, 30};
  r[34] = {nullptr, 0};
  r[35] = {nullptr, 0};
  return r;
}();

// A value no routine has: the host's own contents of slot i.
VwRoutine Canary(std::size_t i) {
  return reinterpret_cast<VwRoutine>(static_cast<uintptr_t>(0xC0DE0000u + i));
}

// The host's table with a guard on each side.
struct GuardedTable {
  std::array<uintptr_t, 4> before;
  VwRtns table;
  std::array<uintptr_t, 4> after;
};
constexpr uintptr_t kGuard = static_cast<uintptr_t>(0x5A5A5A5A5A5A5A5Aull);

TEST_F(LoadedFilter, RoutineTableFillsTheSlotsOfTheVersionAskedFor) {
  auto get_rtns = FindAs<GetRtnsFn>("VwGetRtns");
  ASSERT_NE(get_rtns, nullptr);
  for (uint16_t version : {0, 1, 18, 19, 22, 23, 29, 30, 65535}) {
    SCOPED_TRACE("version " + std::to_string(version));
    GuardedTable host;
    host.before.fill(kGuard);
    host.after.fill(kGuard);
    for (std::size_t i = 0; i < PAGES_RTNS_SLOT_COUNT; ++i)
      host.table.slots[i] = Canary(i);

    get_rtns(&host.table, version);

    for (std::size_t i = 0; i < PAGES_RTNS_SLOT_COUNT; ++i) {
      const SlotRule& rule = kSlotRules[i];
      VwRoutine expected = Canary(i);
      if (version >= rule.min_version) {
        expected = rule.routine ? Routine(rule.routine) : nullptr;
      }
      EXPECT_EQ(host.table.slots[i], expected)
          << "slot " << i << " (" << (rule.routine ? rule.routine : "empty")
          << " from version " << rule.min_version << ")";
    }
    for (uintptr_t g : host.before) EXPECT_EQ(g, kGuard) << "wrote before";
    for (uintptr_t g : host.after) EXPECT_EQ(g, kGuard) << "wrote after";
  }
}

TEST_F(LoadedFilter, RoutineTableHoldsOneDoSpecialInThreeSlots) {
  auto get_rtns = FindAs<GetRtnsFn>("VwGetRtns");
  ASSERT_NE(get_rtns, nullptr);
  VwRtns table;
  std::memset(&table, 0xEE, sizeof table);
  get_rtns(&table, 65535);
  EXPECT_NE(table.slots[3], nullptr);
  EXPECT_EQ(table.slots[3], table.slots[4]);
  EXPECT_EQ(table.slots[3], table.slots[18]);
  EXPECT_EQ(reinterpret_cast<NoArgsFn>(table.slots[18])(), 0);
}

// ---------------------------------------------------------------------------
// The identity items.

constexpr unsigned char kFill = 0xA5;
constexpr std::size_t kLead = 16;  // guard bytes before the answer

// The answer of item, read from a buffer guarded on both sides; fails when
// the result is not 1 or a byte outside the answer's width changed.
std::vector<unsigned char> AskItem(GetInfoFn get_info, uint16_t item,
                                   std::size_t width) {
  std::array<unsigned char, 64> buffer;
  buffer.fill(kFill);
  // An odd address: a host's buffer need not be aligned.
  unsigned char* answer = buffer.data() + kLead + 1;
  EXPECT_EQ(get_info(answer, item), 1);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const bool inside = &buffer[i] >= answer && &buffer[i] < answer + width;
    if (!inside) {
      EXPECT_EQ(buffer[i], kFill) << "byte " << i << " changed";
    }
  }
  return std::vector<unsigned char>(answer, answer + width);
}

template <typename T>
T Decode(const std::vector<unsigned char>& bytes) {
  T value{};
  EXPECT_EQ(bytes.size(), sizeof value);
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

TEST_F(LoadedFilter, IdentityItemsAnswerTheirNumbersInTheirWidths) {
  auto get_info = FindAs<GetInfoFn>("VwGetInfo");
  ASSERT_NE(get_info, nullptr);
  struct Case {
    uint16_t item;
    std::size_t width;
    uint32_t value;
  };
  const uint32_t head = sizeof(void*) == 8 ? 88 : 72;
  const Case kCases[] = {
      {1, 2, 56}, {2, 2, head}, {3, 2, 240}, {4, 2, 400}, {5, 2, 440},
      {6, 2, 1},  {7, 2, 1199}, {10, 2, 0},  {11, 2, 0},  {12, 4, 0x12345678u},
      {13, 4, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("item " + std::to_string(c.item));
    std::vector<unsigned char> bytes = AskItem(get_info, c.item, c.width);
    if (c.width == 2) {
      EXPECT_EQ(Decode<uint16_t>(bytes), c.value);
    } else {
      EXPECT_EQ(Decode<uint32_t>(bytes), c.value);
    }
  }
}

TEST_F(LoadedFilter, IdentityAnswersNothingForUnknownItems) {
  auto get_info = FindAs<GetInfoFn>("VwGetInfo");
  ASSERT_NE(get_info, nullptr);
  for (uint16_t item : {0, 14, 15, 255, 65535}) {
    SCOPED_TRACE("item " + std::to_string(item));
    std::array<unsigned char, 32> buffer;
    buffer.fill(kFill);
    EXPECT_EQ(get_info(buffer.data() + 8, item), 0);
    for (unsigned char b : buffer) EXPECT_EQ(b, kFill);
  }
}

TEST_F(LoadedFilter, IdentityGivesTheBuildDateAndTimeWithTheirZeroByte) {
  auto get_info = FindAs<GetInfoFn>("VwGetInfo");
  ASSERT_NE(get_info, nullptr);

  std::vector<unsigned char> date = AskItem(get_info, 8, 12);
  EXPECT_EQ(date[11], 0);
  const std::string date_text(date.begin(), date.begin() + 11);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      date_text, m,
      std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                 "([ 1-3][0-9]) ([0-9]{4})")))
      << '"' << date_text << '"';
  const int day = std::stoi(m[2].str());
  EXPECT_GE(day, 1);
  EXPECT_LE(day, 31);
  EXPECT_NE(m[2].str()[0], '0') << "the day is padded with a space";
  EXPECT_GE(std::stoi(m[3].str()), 2024);

  std::vector<unsigned char> time = AskItem(get_info, 9, 9);
  EXPECT_EQ(time[8], 0);
  const std::string time_text(time.begin(), time.begin() + 8);
  ASSERT_TRUE(std::regex_match(time_text, m,
                               std::regex("([0-9]{2}):([0-9]{2}):([0-9]{2})")))
      << '"' << time_text << '"';
  EXPECT_LE(std::stoi(m[1].str()), 23);
  EXPECT_LE(std::stoi(m[2].str()), 59);
  EXPECT_LE(std::stoi(m[3].str()), 60);  // a leap second
}

}  // namespace
