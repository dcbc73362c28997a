/*
 * Records what happens to each native-call promise in one process-wide book that a single mutex
 * guards. called() opens an entry keyed by generation and id, settled() marks it settled, and
 * delivered() removes it. droppedUnsettled() and generationEnded() clear out what a set-up leaves
 * behind. Each recording method returns at once unless the ledger is enabled. report() works on a
 * copy of the per-generation counters and sorts the entries still open into in flight, never
 * settled or never delivered.
 */
#include "runtime/SettlementLedger.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace runtime {

// Starts false, so nothing is recorded until setEnabled or enableFromEnvironment turns it on.
std::atomic<bool> SettlementLedger::enabled_{false};

namespace {

// Open calls are kept until delivered; past the bound new calls are only counted.
constexpr size_t kMaxOpenCalls = 1 << 20;

enum class State : std::uint8_t { Open, Settled };

struct Book {
  std::mutex mutex;
  std::map<int, SettlementLedger::Generation> generations;
  // Generation 3 with id 5 gives 3 << 40 | 5 = 3298534883333. Only the low 40 bits of an id are
  // kept.
  std::unordered_map<std::uint64_t, State> open;  // key: generation << 40 | id
  // Counts calls made after open reached kMaxOpenCalls; later events for those calls find no
  // entry.
  std::uint64_t untracked = 0;
};

Book& book() {
  static Book* instance = new Book;  // lives to the very end of the process
  return *instance;
}

std::uint64_t key(int generation, std::uint64_t id) {
  // A negative generation goes through uint32 first, so report() can read it back from the high
  // bits with a cast to int.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(generation)) << 40) | (id & ((1ull << 40) - 1));
}

void note(std::uint64_t& count, std::vector<std::uint64_t>& ids, std::uint64_t id) {
  ++count;
  // The count always grows, but at most kKeptIds (8) ids are kept, so a report line stays short.
  if (ids.size() < SettlementLedger::kKeptIds) ids.push_back(id);
}

SettlementLedger::Generation& generationOf(Book& b, int generation) {
  // operator[] makes a zeroed record the first time a generation is seen, so any event, even one
  // for an untracked call, puts its generation into the report.
  auto& entry = b.generations[generation];
  entry.generation = generation;
  return entry;
}

}  // namespace

void SettlementLedger::setEnabled(bool on) { enabled_ = on; }

void SettlementLedger::enableFromEnvironment() {
  const char* value = std::getenv("QUORVI_COUNT_SETTLEMENTS");
  if (value && std::string(value) == "1") setEnabled(true);
}

void SettlementLedger::called(int generation, std::uint64_t id) {
  if (!enabled()) return;
  auto& b = book();
  std::lock_guard<std::mutex> lock(b.mutex);
  ++generationOf(b, generation).calls;
  // The call is already counted in calls; only its entry is skipped.
  if (b.open.size() >= kMaxOpenCalls) {
    ++b.untracked;
    return;
  }
  b.open[key(generation, id)] = State::Open;
}

void SettlementLedger::settled(int generation, std::uint64_t id) {
  if (!enabled()) return;
  auto& b = book();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto& entry = generationOf(b, generation);
  auto it = b.open.find(key(generation, id));
  if (it == b.open.end()) return;  // untracked
  // A second settled() for a call still open counts as twice and leaves its state alone.
  if (it->second == State::Settled) {
    note(entry.twice, entry.twiceIds, id);
    return;
  }
  it->second = State::Settled;
  ++entry.settled;
  // What a gone set-up would never take is gone with it.
  if (entry.ended) {
    ++entry.goneWithSetUp;
    b.open.erase(it);
  }
}

void SettlementLedger::settledAgain(int generation, std::uint64_t id) {
  if (!enabled()) return;
  auto& b = book();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto& entry = generationOf(b, generation);
  // Counted without looking at open, because the promise itself reports the repeat.
  note(entry.twice, entry.twiceIds, id);
}

void SettlementLedger::delivered(int generation, std::uint64_t id) {
  if (!enabled()) return;
  auto& b = book();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto& entry = generationOf(b, generation);
  auto it = b.open.find(key(generation, id));
  // This covers an entry already erased by an earlier delivery, one never tracked, and one still
  // Open; each is counted as twice.
  if (it == b.open.end() || it->second != State::Settled) {
    // Delivered again, or without a settlement of its own.
    note(entry.twice, entry.twiceIds, id);
    return;
  }
  ++entry.delivered;
  b.open.erase(it);
}

void SettlementLedger::droppedUnsettled(int generation, std::uint64_t id) {
  if (!enabled()) return;
  auto& b = book();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto& entry = generationOf(b, generation);
  auto it = b.open.find(key(generation, id));
  // A call that was never tracked, or is already closed, is ignored.
  if (it == b.open.end()) return;
  b.open.erase(it);
  if (entry.ended)
    ++entry.goneWithSetUp;
  else
    note(entry.neverSettled, entry.neverSettledIds, id);
}

void SettlementLedger::generationEnded(int generation) {
  if (!enabled()) return;
  auto& b = book();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto& entry = generationOf(b, generation);
  entry.ended = true;
  // Settled but still on the way in: the ended set-up drops it.
  for (auto it = b.open.begin(); it != b.open.end();) {
    if ((it->first >> 40) == static_cast<std::uint32_t>(generation) && it->second == State::Settled) {
      ++entry.goneWithSetUp;
      it = b.open.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<SettlementLedger::Generation> SettlementLedger::report() {
  auto& b = book();
  std::lock_guard<std::mutex> lock(b.mutex);
  // Classification adds to a copy, so the book's counters are unchanged and report() can be called
  // repeatedly.
  std::map<int, Generation> generations = b.generations;
  // The last set-up is the one the end of the process cut off: what it still
  // had open was on its way.
  int last = generations.empty() ? 0 : generations.rbegin()->first;
  for (const auto& [k, state] : b.open) {
    int generation = static_cast<int>(k >> 40);
    std::uint64_t id = k & ((1ull << 40) - 1);
    auto& entry = generations[generation];
    entry.generation = generation;
    // With generation 1 ended and generation 2 as last: an Open entry of 1 is never settled, a
    // Settled one is never delivered, and any entry of 2 is in flight, even if 2 has ended.
    if (!entry.ended || generation == last)
      ++entry.inFlight;
    else if (state == State::Open)
      note(entry.neverSettled, entry.neverSettledIds, id);
    else
      note(entry.neverDelivered, entry.neverDeliveredIds, id);
  }
  std::vector<Generation> out;
  // The map iterates by ascending generation, and moving from the local copy avoids a copy.
  for (auto& [generation, entry] : generations) out.push_back(std::move(entry));
  return out;
}

std::string SettlementLedger::reportText() {
  std::ostringstream text;
  auto ids = [](const std::vector<std::uint64_t>& list) {
    std::string joined;
    // Ids {4, 9} join as "4,9", and an empty list prints as "-".
    for (auto id : list) joined += (joined.empty() ? "" : ",") + std::to_string(id);
    return joined.empty() ? std::string("-") : joined;
  };
  for (const auto& g : report())
    text << "settlements gen " << g.generation << (g.ended ? " ended" : " running") << " calls " << g.calls
         << " settled " << g.settled << " delivered " << g.delivered << " gone " << g.goneWithSetUp << " inflight "
         << g.inFlight << " unsettled " << g.neverSettled << " undelivered " << g.neverDelivered << " twice "
         << g.twice << " ids " << ids(g.neverSettledIds) << " " << ids(g.neverDeliveredIds) << " " << ids(g.twiceIds)
         << "\n";
  return text.str();
}

// Leaves enabled_ as it is and clears every count, including untracked.
void SettlementLedger::reset() {
  auto& b = book();
  std::lock_guard<std::mutex> lock(b.mutex);
  b.generations.clear();
  b.open.clear();
  b.untracked = 0;
}

}  // namespace runtime
