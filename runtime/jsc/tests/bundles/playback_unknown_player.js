// Calls on a player that was never created reject with the module's code and message.
const playback = native.modules.Playback;
(async () => {
  for (const method of ['play', 'pause', 'seek']) {
    try {
      await playback[method]('no-such-player', 1);
      console.log(method + ' resolved');
    } catch (e) {
      console.log(method + ' ' + e.code + ': ' + e.message);
    }
  }
})();
