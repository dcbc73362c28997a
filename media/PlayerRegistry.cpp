/*
 * Holds the players in a map keyed by identifier, behind one mutex. Reads return shared pointers
 * or a copied list, so callers use them after the lock is released.
 */
#include "media/PlayerRegistry.h"

namespace media {

PlayerRegistry& players() {
  // A function-local static, created once on first use even when threads race.
  static PlayerRegistry registry;
  return registry;
}

PlayerPtr PlayerRegistry::playerForId(const std::string& playerId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = players_.find(playerId);
  return it == players_.end() ? nullptr : it->second;
}

PlayerPtr PlayerRegistry::setPlayer(const std::string& playerId, PlayerPtr player) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked with count first, so a missing identifier gives null as the previous player.
  PlayerPtr previous = players_.count(playerId) ? players_[playerId] : nullptr;
  players_[playerId] = std::move(player);
  return previous;
}

PlayerPtr PlayerRegistry::removePlayer(const std::string& playerId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = players_.find(playerId);
  if (it == players_.end()) return nullptr;
  PlayerPtr removed = std::move(it->second);
  players_.erase(it);
  return removed;
}

std::vector<PlayerPtr> PlayerRegistry::allPlayers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PlayerPtr> all;
  for (auto& [id, player] : players_) all.push_back(player);
  return all;
}

bool PlayerRegistry::isEmpty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return players_.empty();
}

void PlayerRegistry::removeAllPlayers() {
  std::map<std::string, PlayerPtr> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out under the lock; the old map is destroyed on return, after unlocking, so players
    // whose last reference drops are torn down without the lock held.
    old.swap(players_);
  }
}

}  // namespace media
