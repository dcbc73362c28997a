// The real player module, through the program: a player that was never created.
native.modules.Playback.play('no-such-player').then(
  () => {
    console.log('resolved');
    host.exit(3);
  },
  (e) => {
    console.log('rejected ' + e.code + ': ' + e.message);
    host.exit(0);
  });
