// A reload through the program: the update module restarts the runtime on this bundle,
// which runs again in a fresh context; the second run finds the count the first one stored.
const store = native.modules.WidgetBridge;
(async () => {
  await store.initUserDefaultsSuit('reload.test');
  const runs = Number((await store.getString('runs')) || 0) + 1;
  await store.setString('runs', String(runs));
  console.log('run ' + runs + ', marker ' + typeof globalThis.marker);
  globalThis.marker = 'from run ' + runs;
  if (runs === 1) {
    setTimeout(() => console.log('timer of the first run'), 300);
    await native.modules.Zerlin.restartApp(false);
  } else {
    setTimeout(() => host.exit(0), 600);
  }
})();
