// The bundle after a reload: a fresh context with its own module instances.
console.log('reloaded: marker ' + typeof globalThis.marker + ', EngineTest ' + native.modules.EngineTest.ANSWER);
