// The hash tables of the grouping code: an open-addressing table of
// slots, and the numbering of strings by their CHARSXP that group_codes.cpp
// makes codes of and groups.cpp scans one column by at once.
#ifndef KERUM_STRING_NUMBERS_H
#define KERUM_STRING_NUMBERS_H

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "scan.h"

namespace kerum {

// An open-addressing hash table of slots, each probed from the slot that
// the high bits of its hash pick, linearly and without wrapping round: the
// kSpare slots past the end take the probes that run over, and the table
// grows before one would run past them, so the last slot is always empty
// and ends every probe. Linear probing finds a key in (1 + 1/(1 - a)) / 2
// probes on average at load a (Knuth): 1.07 at a = 1/8, 1.5 at a = 1/2.
// Rows in no order make every second probe a mispredicted branch, which
// costs more than a miss to the second-level cache: so the table is kept
// at most 1/8 full while it is smaller than kSparse slots (1 MB, about the
// second-level cache of a core), and at most half full from there on,
// where misses to memory cost most and the table's size counts: at most
// 16 slots a key, at the step from one to the other. Slot has empty().
template <class Slot>
class OpenTable {
 public:
  OpenTable() : slots_(kFirst + kSpare), shift_(64 - kFirstBits) {}

  // The slot that holds the key of hash `hash` (for which same() holds),
  // or else the empty slot where it would go.
  template <class Same>
  KERUM_ALWAYS_INLINE Slot* find(std::uint64_t hash, Same same) {
    Slot* slot = slots_.data() + (hash >> shift_);
    while (!slot->empty() && !same(*slot)) ++slot;
    return slot;
  }
  // Whether the table is past the size that the caches of a core hold.
  bool beyond_caches() const { return slots_.size() > kSparse; }
  // The slot where a probe for `hash` starts.
  KERUM_ALWAYS_INLINE const Slot& home(std::uint64_t hash) const { return slots_[hash >> shift_]; }
  KERUM_ALWAYS_INLINE void fetch(std::uint64_t hash) const {
    __builtin_prefetch(slots_.data() + (hash >> shift_));
  }

  // Fills `slot`, the empty one that find() gave. A table that grows is
  // filled anew with the slots that refill(put) puts, put(slot, hash) for
  // each key the table holds: from the keys in the order they came, which
  // the callers keep, where the old slots would be read in no order.
  template <class Refill>
  void add(Slot* slot, const Slot& value, Interrupts& interrupts, const Refill& refill) {
    *slot = value;
    ++used_;
    const std::size_t size = std::size_t{1} << (64 - shift_);
    const std::size_t fill = size < kSparse ? 8 : 2;
    if (fill * used_ > size || slot - slots_.data() >= static_cast<std::ptrdiff_t>(size + kSpare - 2)) {
      grow(interrupts, refill);
    }
  }

 private:
  // 64 slots at first. A cluster of filled slots that runs past the
  // end of the table runs into the kSpare slots after it; only one that
  // starts within 64 slots of the end and runs past them too makes the
  // table grow before it is half full.
  static constexpr int kFirstBits = 6;
  static constexpr std::size_t kFirst = std::size_t{1} << kFirstBits, kSpare = 64;
  static constexpr std::size_t kSparse = (std::size_t{1} << 20) / sizeof(Slot);

  template <class Refill>
  void grow(Interrupts& interrupts, const Refill& refill) {
    for (;;) {
      const std::size_t size = std::size_t{2} << (64 - shift_);
      std::vector<Slot> slots(size + kSpare);
      bool fits = true;
      refill([&](const Slot& old, std::uint64_t hash) {
        Slot* slot = slots.data() + (hash >> (shift_ - 1));
        while (!slot->empty()) ++slot;
        if (slot - slots.data() >= static_cast<std::ptrdiff_t>(size + kSpare - 1)) fits = false;
        *slot = old;
      });
      interrupts.add(static_cast<std::int64_t>(slots_.size()));
      --shift_;
      if (fits) {
        slots_.swap(slots);
        return;
      }
    }
  }

  std::vector<Slot> slots_;
  int shift_;
  std::size_t used_ = 0;
};

// Strings are numbered once per CHARSXP, by its pointer: R keeps one
// CHARSXP per text and declared encoding, and ASCII strings are never
// declared, so pointers tell strings apart except where the same text is
// held in two encodings (UTF-8, latin1, or the native one with bytes above
// 127). Those are compared as `==` compares them, by their text in UTF-8,
// once two such encodings have been seen: until then each string's number
// is that of its pointer alone. A "bytes" string (and NA) equals only
// itself.
class StringNumbers {
 public:
  // The strings numbered so far, the numbers being 0, 1, ...
  std::uint32_t count() const { return next_; }

  // The numbers of strings[0, n), into numbers[]. Rows in no order look
  // their strings up all over the table: where it is beyond the caches,
  // the slots of a batch of rows are fetched together, so that their
  // reads from memory overlap (within the caches, the fetches cost more
  // than they save). Each new pointer is numbered at once, and its
  // string's encoding read after all n rows (a miss to memory for each
  // CHARSXP, which R's heap scatters): those reads overlap too, where one
  // at a time they took a third of the time.
  void number(const SEXP* strings, R_xlen_t n, std::uint32_t* numbers, Interrupts& interrupts) {
    const auto one = [&](R_xlen_t k, std::uint64_t hash) KERUM_INLINE_LAMBDA {
      const SEXP s = strings[k];
      // Most strings are in the slot where their probe starts (an empty
      // slot's pointer, the first, is null).
      const Slot& home = table_.home(hash);
      if (pointers_[home.place] == s) {
        numbers[k] = home.place - 1;
        return;
      }
      Slot* slot = table_.find(hash, [&](const Slot& in) { return pointers_[in.place] == s; });
      numbers[k] = slot->empty() ? add(slot, s, interrupts) : slot->place - 1;
    };
    if (!table_.beyond_caches()) {
      for (R_xlen_t k = 0; k < n; ++k) one(k, hash(strings[k]));
    } else {
      // 32 reads in flight: more than the 20-odd misses a core can wait
      // on at once, and few enough that the batch's hashes stay in the
      // first-level cache.
      constexpr R_xlen_t kBatch = 32;
      std::uint64_t hashes[kBatch];
      for (R_xlen_t from = 0; from < n; from += kBatch) {
        const R_xlen_t count = n - from < kBatch ? n - from : kBatch;
        for (R_xlen_t k = 0; k < count; ++k) hashes[k] = hash(strings[from + k]);
        for (R_xlen_t k = 0; k < count; ++k) table_.fetch(hashes[k]);
        for (R_xlen_t k = 0; k < count; ++k) one(from + k, hashes[k]);
      }
    }
    if (unread_ < pointers_.size()) read_encodings();
    if (!by_pointer_.empty()) {
      for (R_xlen_t k = 0; k < n; ++k) numbers[k] = by_pointer_[numbers[k]];
    }
  }

 private:
  // A slot holds its pointer's place in pointers_, 0 (the null pointer
  // before the others) where it is empty: 4 bytes, so that the table
  // stays in the caches longer, and a string is found by one compare.
  struct Slot {
    std::uint32_t place = 0;
    bool empty() const { return place == 0; }
  };
  // A string numbered by its pointer alone, until a second encoding.
  struct Pending {
    SEXP key;
    std::uint32_t number;
  };
  // Fibonacci hashing: the pointer times 2^64 / phi, whose high bits the
  // table takes.
  static std::uint64_t hash(SEXP s) {
    return reinterpret_cast<std::uintptr_t>(s) * 0x9E3779B97F4A7C15ULL;
  }
  // A new pointer's number is its place among the pointers (less the
  // null one), which is its string's number until two pointers are found
  // to hold one text.
  __attribute__((noinline)) std::uint32_t add(Slot* slot, SEXP s, Interrupts& interrupts) {
    const std::uint32_t place = static_cast<std::uint32_t>(pointers_.size());
    pointers_.push_back(s);
    // A larger table is filled anew from the pointers, read in order,
    // where its slots would take one miss to memory each.
    table_.add(slot, {place}, interrupts, [this](const auto& put) {
      for (std::uint32_t p = 1; p < pointers_.size(); ++p) put(Slot{p}, hash(pointers_[p]));
    });
    return place - 1;
  }

  // Numbers the strings of the pointers that have none yet, in the order
  // of the pointers, their headers fetched kAhead ahead.
  void read_encodings() {
    constexpr std::size_t kAhead = 16;
    const std::size_t end = pointers_.size();
    for (std::size_t k = unread_; k < end; ++k) {
      if (k + kAhead < end) __builtin_prefetch(pointers_[k + kAhead]);
      const std::uint32_t number = string_number(pointers_[k]);
      const std::size_t pointer_number = k - 1;
      if (by_pointer_.empty() && number != pointer_number) {
        // Two pointers hold one text: from here on, pointers' numbers
        // are mapped to strings' numbers, those before to themselves.
        by_pointer_.resize(pointer_number);
        std::iota(by_pointer_.begin(), by_pointer_.end(), std::uint32_t{0});
      }
      if (!by_pointer_.empty()) by_pointer_.push_back(number);
    }
    unread_ = end;
  }

  enum class Text { kOwn, kNative, kUtf8, kLatin1 };
  static Text text_of(SEXP s) {
    if (s == NA_STRING) return Text::kOwn;
    switch (Rf_getCharCE(s)) {
      case CE_UTF8:
        return Text::kUtf8;
      case CE_LATIN1:
        return Text::kLatin1;
      case CE_BYTES:
        return Text::kOwn;
      default:
        for (const char* c = CHAR(s); *c != '\0'; ++c) {
          if (static_cast<unsigned char>(*c) > 127) return Text::kNative;
        }
        return Text::kOwn;
    }
  }

  std::uint32_t string_number(SEXP s) {
    const Text text = text_of(s);
    if (text == Text::kOwn) return next_++;
    if (by_text_.empty()) {
      if (pending_.empty() || text == first_text_) {
        first_text_ = text;
        pending_.push_back({s, next_});
        return next_++;
      }
      // A second encoding: the strings numbered so far by pointer are
      // entered by their text, each a text of its own.
      for (const Pending& p : pending_) by_text_.emplace(utf8(p.key), p.number);
      pending_.clear();
    }
    const auto entered = by_text_.emplace(utf8(s), next_);
    return entered.second ? next_++ : entered.first->second;
  }

  // Translation can raise an R error (and allocates), hence the protection.
  static std::string utf8(SEXP s) {
    std::string text;
    unwind_protect([&] {
      const void* vmax = vmaxget();
      text = Rf_translateCharUTF8(s);
      vmaxset(vmax);
    });
    return text;
  }

  OpenTable<Slot> table_;
  // The pointers in the order of their numbers, after a null one; those
  // from unread_ on not yet given strings' numbers. by_pointer_, once one
  // text has two pointers, maps the pointers' numbers to the strings'.
  std::vector<SEXP> pointers_{nullptr};
  std::size_t unread_ = 1;
  std::vector<std::uint32_t> by_pointer_;
  std::uint32_t next_ = 0;
  Text first_text_ = Text::kOwn;
  std::vector<Pending> pending_;
  std::unordered_map<std::string, std::uint32_t> by_text_;
};

}  // namespace kerum

#endif
