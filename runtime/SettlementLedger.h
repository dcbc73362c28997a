#pragma once
// Counts, per call id, what becomes of the promises the bundle gets from native
// calls: made, settled by the module, delivered into the engine, settled again,
// or dropped unsettled. Off unless enabled (the soak run enables it through
// QUORVI_COUNT_SETTLEMENTS=1), so that the calls' path costs one relaxed load.
//
// A set-up that a reload or teardown ended drops what was still on its way:
// those settlements are counted as gone with their set-up, not as lost.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace runtime {

class SettlementLedger {
 public:
  static bool enabled() { return enabled_.load(std::memory_order_relaxed); }
  static void setEnabled(bool on);
  // Enables it when the environment variable is "1".
  static void enableFromEnvironment();

  static void called(int generation, std::uint64_t id);
  static void settled(int generation, std::uint64_t id);
  // A second settlement, which the promise itself drops.
  static void settledAgain(int generation, std::uint64_t id);
  static void delivered(int generation, std::uint64_t id);
  // The promise was released without a settlement.
  static void droppedUnsettled(int generation, std::uint64_t id);
  static void generationEnded(int generation);

  struct Generation {
    int generation = 0;
    bool ended = false;
    std::uint64_t calls = 0, settled = 0, delivered = 0, goneWithSetUp = 0, inFlight = 0;
    // Call ids, at most kKeptIds of each (the counts go on).
    std::uint64_t neverSettled = 0, neverDelivered = 0, twice = 0;
    std::vector<std::uint64_t> neverSettledIds, neverDeliveredIds, twiceIds;
    bool faulty() const { return neverSettled || neverDelivered || twice; }
  };
  static constexpr size_t kKeptIds = 8;
  // Every generation seen, oldest first. Calls still open in an ended generation
  // are never settled (or never delivered); in the last one, running or cut off
  // by the end of the process, they are in flight.
  static std::vector<Generation> report();
  // One "settlements gen ..." line per generation.
  static std::string reportText();
  static void reset();

 private:
  static std::atomic<bool> enabled_;
};

}  // namespace runtime
