// A rejection nobody handles is a warning: two calls awaited in turn, the second
// failing while the first is awaited, and one more nobody handles at all.
Promise.resolve().then(() => {
  throw new TypeError('nobody handles this');
});
const store = native.modules.WidgetBridge;
(async () => {
  const first = new Promise((resolve) => setTimeout(resolve, 200));
  const second = store.getString('no suite yet');
  await first;
  try {
    await second;
  } catch (e) {
    console.log('the second call failed: ' + e.code);
  }
  console.log('after the second call');
  host.exit(0);
})();
