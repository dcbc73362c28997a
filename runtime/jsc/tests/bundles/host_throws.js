// A bundle that fails at start, as a broken update would.
console.log('starting');
function startApplication() {
  throw new Error('broken update');
}
startApplication();
