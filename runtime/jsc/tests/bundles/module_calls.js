// Every kind of module result, in order, as the bundle sees it.
const m = native.modules.EngineTest;
console.log('constants', m.ANSWER, m.NAME);
console.log('sync', m.add(2, 3));
(async () => {
  await new Promise((done) => m.twoCallbacks('x', () => console.log('wrong callback'), (a, b) => {
    console.log('callback', a, b);
    done();
  }));
  console.log('echo', JSON.stringify(await m.echo({ a: [1, 'two', null], b: true })));
  try {
    await m.fail();
  } catch (e) {
    console.log('fail', e instanceof Error, e.code, e.message, e.domain === undefined);
  }
  try {
    await m.failWithError();
  } catch (e) {
    console.log('failWithError', e.code, e.message, e.domain, e.nativeCode, JSON.stringify(e.userInfo));
  }
  try {
    await m.throws();
  } catch (e) {
    console.log('throws', e.code, e.message);
  }
  const n = await m.echo([NaN, Infinity, -Infinity, -0, 1.5]);
  console.log('numbers', Number.isNaN(n[0]), n[1] === Infinity, n[2] === -Infinity, Object.is(n[3], -0), n[4]);
  console.log('done');
})();
