// A rejection that nobody handles ends the process too.
Promise.resolve().then(() => {
  throw new TypeError('nobody handles this');
});
