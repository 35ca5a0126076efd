// string_table.cc: the process's hash of interning keys, and the string
// table (string_table.h).
#include "string_table.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>

#include "checks.h"
#include "reader_limits.h"

namespace pages::xmlreader {

namespace {

// Where every hash of the process starts: a secret, so that a document
// cannot be made of names known to share a slot.
uint64_t MakeHashSeed() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) {
    const auto now =
        std::chrono::steady_clock::now().time_since_epoch().count();
    seed = static_cast<uint64_t>(now) ^ reinterpret_cast<uintptr_t>(&seed);
  }
  return seed;
}
const uint64_t g_hash_seed = MakeHashSeed();

}  // namespace

// The hash of an interning key: eight bytes at a time, the last word read
// as the key's last eight bytes (overlapping the one before it), and a key
// shorter than that read in two or three overlapping loads: whole loads
// only, never bytes gathered through memory. The last step mixes every bit
// into the low ones the tables use: a single multiply and shift leaves the
// top bytes of the last word out of them.
uint64_t HashKey(const char* p, size_t n) {
  uint64_t h = g_hash_seed ^ n;
  const char* const end = p + n;
  uint64_t w = 0;
  if (n >= 8) {
    for (; end - p > 8; p += 8) {
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    std::memcpy(&w, end - 8, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, end - 4, 4);
    w = a | (uint64_t{b} << 32);
  } else if (n > 0) {
    w = uint64_t{static_cast<uint8_t>(p[0])} |
        (uint64_t{static_cast<uint8_t>(p[n / 2])} << 8) |
        (uint64_t{static_cast<uint8_t>(p[n - 1])} << 16);
  }
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  return h ^ (h >> 33);
}

uint32_t StringTable::Find(std::string_view s) const {
  const size_t slot = slots_.Probe(HashKey(s.data(), s.size()),
                                   [&](uint32_t e) { return At(e - 1) == s; });
  return slots_.IsEmpty(slot) ? kNoNode : slots_[slot] - 1;
}

uint32_t StringTable::Intern(std::string_view s) {
  const size_t slot = slots_.Probe(HashKey(s.data(), s.size()),
                                   [&](uint32_t e) { return At(e - 1) == s; });
  if (!slots_.IsEmpty(slot)) return slots_[slot] - 1;
  const uint32_t id = static_cast<uint32_t>(spans_.size());
  spans_.push_back(Span{static_cast<uint32_t>(text_.size()),
                        static_cast<uint32_t>(s.size())});
  text_.append(s);
  slots_[slot] = id + 1;
  if (spans_.size() * 2 > slots_.size()) {
    // Placed again in id order, as TruncateTo needs.
    IdTable bigger(slots_.size() * 2);
    for (uint32_t k = 0; k < spans_.size(); ++k) {
      const std::string_view e = At(k);
      bigger.Place(HashKey(e.data(), e.size()), k + 1);
    }
    slots_.swap(bigger);
  }
  return id;
}

uint32_t StringTable::Intern(std::string_view s, size_t max_count,
                             size_t max_bytes) {
  const uint32_t id = Find(s);
  if (id != kNoNode) return id;
  if (size() >= max_count || bytes() + s.size() > max_bytes) return kNoNode;
  return Intern(s);
}

// Linear probing without deletions places each string by the strings before
// it alone (a rehash puts them back in id order): clearing the slots of the
// last ones, last first, leaves the table as it was before they came.
void StringTable::TruncateTo(size_t n) {
  if (n >= size()) return;
  for (size_t id = size(); id-- > n;) {
    const std::string_view e = At(static_cast<uint32_t>(id));
    const size_t slot = slots_.Probe(HashKey(e.data(), e.size()),
                                     [&](uint32_t v) { return v == id + 1; });
    PAGES_DCHECK(slots_[slot] == id + 1);
    slots_[slot] = 0;
  }
  text_.resize(spans_[n].off);
  spans_.resize(n);
}

}  // namespace pages::xmlreader
