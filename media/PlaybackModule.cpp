/*
 * Registers the "Playback" promise methods. Every method except createPlayer looks up its player
 * by the first argument and rejects with E_PLAYER_NOT_FOUND when none is found; otherwise it
 * forwards the call to the player and resolves. Players hold this module only weakly as their
 * event emitter. initialize points every registered player at the newest instance.
 */
#include "media/PlaybackModule.h"

#include "runtime/ModuleRegistry.h"

namespace media {

using runtime::argument;
using runtime::Promise;
using runtime::Value;

PlaybackModule::PlaybackModule() {
  exportPromiseMethod("createPlayer", [this](const Value& args, const Promise& promise) {
    const Value& playerId = argument(args, 0);
    if (!playerId.is_string()) {
      promise.reject("E_PLAYER_NOT_FOUND", "playerId is invalid");
      return;
    }
    // Players keep only a weak reference made from this, so a discarded module stops receiving
    // their events instead of being kept alive by them.
    auto self = std::static_pointer_cast<runtime::EventEmitter>(shared_from_this());
    auto id = playerId.get<std::string>();
    // setPlayer hands back the player that held this identifier before, if there was one.
    auto replaced = players().setPlayer(id, Player::create(id, self));
    // The identifier now names the new player: the old one is silenced at once and
    // torn down as disposePlayer would, so that nothing of it plays on unreachable.
    if (replaced) replaced->disposeReplaced();
    promise.resolve(nullptr);
  });
  exportPromiseMethod("disposePlayer", [this](const Value& args, const Promise& promise) {
    auto player = playerFor(args, promise);
    if (!player) return;
    // dispose defers its teardown while holding the player strongly, so removing the player from
    // the registry right after does not stop the teardown.
    player->dispose();
    players().removePlayer(player->playerId());
    promise.resolve(nullptr);
  });
  exportPromiseMethod("setSource", [this](const Value& args, const Promise& promise) {
    auto player = playerFor(args, promise);
    if (!player) return;
    player->setSource(argument(args, 1));
    promise.resolve(nullptr);
  });
  exportPromiseMethod("play", [this](const Value& args, const Promise& promise) {
    auto player = playerFor(args, promise);
    if (!player) return;
    player->play();
    promise.resolve(nullptr);
  });
  exportPromiseMethod("pause", [this](const Value& args, const Promise& promise) {
    auto player = playerFor(args, promise);
    if (!player) return;
    player->pause();
    promise.resolve(nullptr);
  });
  exportPromiseMethod("setVolume", [this](const Value& args, const Promise& promise) {
    auto player = playerFor(args, promise);
    if (!player) return;
    const Value& volume = argument(args, 1);
    // A non-number volume is ignored, yet the promise still resolves.
    if (volume.is_number()) player->setVolume(volume.get<double>());
    promise.resolve(nullptr);
  });
  exportPromiseMethod("setLoop", [this](const Value& args, const Promise& promise) {
    auto player = playerFor(args, promise);
    if (!player) return;
    const Value& loop = argument(args, 1);
    // Anything but boolean true turns looping off.
    player->setLoop(loop.is_boolean() && loop.get<bool>());
    promise.resolve(nullptr);
  });
  exportPromiseMethod("seek", [this](const Value& args, const Promise& promise) {
    auto player = playerFor(args, promise);
    if (!player) return;
    // Resolves {"seeked": false}, not a rejection, when the player declined the seek.
    promise.resolve(Value{{"seeked", player->seek(argument(args, 1))}});
  });
  exportPromiseMethod("fadeVolume", [this](const Value& args, const Promise& promise) {
    auto player = playerFor(args, promise);
    if (!player) return;
    const Value& target = argument(args, 1);
    const Value& duration = argument(args, 2);
    // Both values must be numbers; otherwise nothing fades and the call still resolves.
    if (target.is_number() && duration.is_number()) player->fadeVolume(target.get<double>(), duration.get<double>());
    promise.resolve(nullptr);
  });
}

void PlaybackModule::initialize() {
  // Players made by an earlier instance (before a reload) send through this one.
  auto self = std::static_pointer_cast<runtime::EventEmitter>(shared_from_this());
  for (auto& player : players().allPlayers()) player->setEventEmitter(self);
}

PlayerPtr PlaybackModule::playerFor(const Value& args, const Promise& promise) {
  const Value& playerId = argument(args, 0);
  // A non-string identifier and an unknown one are rejected alike.
  PlayerPtr player = playerId.is_string() ? players().playerForId(playerId.get<std::string>()) : nullptr;
  if (!player) promise.reject("E_PLAYER_NOT_FOUND", "playerId is invalid");
  return player;
}

QUORVI_EXPORT_MODULE(PlaybackModule, "Playback", true);

}  // namespace media
