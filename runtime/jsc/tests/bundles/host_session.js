// A whole session scripted by the bundle: the launch URL, then a link and a universal
// link from the simulator, and a notification in the foreground.
let linked = false;
let continued = null;
function finishWhenDone() {
  if (linked && continued !== null) host.exit(0);
}
native.addListener('LinkingManager', 'url', (event) => {
  console.log('link event ' + event.url);
  if (event.url === 'quorvimusic://app/track/9') linked = true;
  finishWhenDone();
});
native.modules.LinkingHelper.getInitialURL().then(async (initial) => {
  console.log('initial ' + initial);
  console.log('opened ' + await host.system.openURL('quorvimusic://app/track/9'));
  console.log('notification options ' + await host.system.presentNotification({ title: 'New release' }));
  continued = await host.system.continueUserActivity('https://quorvi.example/album/2');
  console.log('continued ' + continued);
  finishWhenDone();
});
setTimeout(() => {
  console.error('the session did not finish');
  host.exit(4);
}, 5000);
