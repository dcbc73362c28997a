#pragma once
// The process-wide players by identifier. Written on the module queue and read
// on the main queue (the video view), so every access takes its lock.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "media/Player.h"

namespace media {

class PlayerRegistry {
 public:
  PlayerPtr playerForId(const std::string& playerId) const;
  // Adds or replaces; a replaced player is returned, not disposed.
  PlayerPtr setPlayer(const std::string& playerId, PlayerPtr player);
  PlayerPtr removePlayer(const std::string& playerId);
  std::vector<PlayerPtr> allPlayers() const;
  bool isEmpty() const;
  // Tests: forget every player, as a new process would.
  void removeAllPlayers();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PlayerPtr> players_;
};

PlayerRegistry& players();

}  // namespace media
