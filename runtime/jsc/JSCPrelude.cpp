/*
 * Holds the host prelude as one raw string that the engine evaluates into a function of its
 * primitives object. Running that function installs console, timers, queueMicrotask and the
 * `native` and `host` globals, and returns the functions the host calls back through. Native
 * promise calls get an id from the host and wait in the pending map until resolveNative,
 * rejectNative or forgetNative removes them. Module events are looked up by module and then by
 * event, and view events by tag and name.
 */
#include "runtime/jsc/JSCPrelude.h"

namespace runtime::jsc {

// describe() stops at depth 3 and prints repeated objects as [Circular]. A NaN or negative timer
// delay becomes 0. For an async method, trailing functions become callbacks, so f(1, a, b) sends
// [1] with [a, b]. emit answers false only when no list exists, which the host tells apart by its
// boolean type. Listener lists are copied before they are walked, so additions and removals take
// effect from the next event. The wrapped then() logs a handled-later rejection once and removes
// it from the reported map.
const char* const kPreludeSource = R"JS((function (primitives) {
  'use strict';
  const global = globalThis;

  // console: one line per call, values shown the way a developer reads them.
  function describe(value, depth, seen) {
    switch (typeof value) {
      case 'string': return depth === 0 ? value : JSON.stringify(value);
      case 'undefined': return 'undefined';
      case 'function': return '[Function' + (value.name ? ': ' + value.name : '') + ']';
      case 'symbol': return value.toString();
      case 'bigint': return value.toString() + 'n';
      case 'number': case 'boolean': return String(value);
    }
    if (value === null) return 'null';
    if (value instanceof Error) return value.stack ? String(value) + '\n' + value.stack : String(value);
    if (seen.indexOf(value) >= 0) return '[Circular]';
    if (depth > 3) return Array.isArray(value) ? '[Array]' : '[Object]';
    seen.push(value);
    let text;
    try {
      if (Array.isArray(value)) {
        text = '[' + value.map((v) => describe(v, depth + 1, seen)).join(', ') + ']';
      } else {
        const keys = Object.keys(value);
        text = keys.length === 0 ? '{}' :
          '{ ' + keys.map((k) => k + ': ' + describe(value[k], depth + 1, seen)).join(', ') + ' }';
      }
    } catch (e) {
      text = String(value);
    }
    seen.pop();
    return text;
  }
  const format = (args) => args.map((a) => describe(a, 0, [])).join(' ');
  const consoleObject = {};
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    consoleObject[level] = (...args) => primitives.log(level, format(args));
  }
  global.console = consoleObject;

  // Timers and microtasks.
  function timer(repeats) {
    return (fn, delay, ...args) => {
      if (typeof fn !== 'function') throw new TypeError((repeats ? 'setInterval' : 'setTimeout') + ' expects a function');
      const ms = Number(delay);
      return primitives.setTimer(args.length ? () => fn(...args) : fn, ms > 0 ? ms : 0, repeats);
    };
  }
  global.setTimeout = timer(false);
  global.setInterval = timer(true);
  const clear = (id) => { if (typeof id === 'number') primitives.clearTimer(id); };
  global.clearTimeout = clear;
  global.clearInterval = clear;
  global.queueMicrotask = (fn) => {
    if (typeof fn !== 'function') throw new TypeError('queueMicrotask expects a function');
    Promise.resolve().then(() => {
      try { fn(); } catch (e) { primitives.reportError(e); }
    });
  };

  // The promises of native calls wait here under the id the host gave each, until the host
  // settles them (or forgets one that native code dropped unsettled).
  const pending = new Map();
  function awaitNative(id, moduleName, methodName) {
    return new Promise((resolve, reject) => { pending.set(id, { resolve, reject, moduleName, methodName }); });
  }
  function resolveNative(id, value) {
    const entry = pending.get(id);
    if (entry === undefined) return;
    pending.delete(id);
    entry.resolve(value);
  }
  function rejectNative(id, error) {
    const entry = pending.get(id);
    if (entry === undefined) return;
    pending.delete(id);
    // A rejection's warning names what refused it.
    if (error instanceof Error && error.nativeModule === undefined) {
      Object.defineProperty(error, 'nativeModule', { value: entry.moduleName, configurable: true });
      Object.defineProperty(error, 'nativeMethod', { value: entry.methodName, configurable: true });
    }
    entry.reject(error);
  }
  function forgetNative(id) { pending.delete(id); }

  // Native modules.
  const modules = {};
  for (const description of primitives.describeModules()) {
    const name = description.name;
    const module = Object.assign({}, description.constants);
    for (const method of Object.keys(description.methods)) {
      const kind = description.methods[method];
      if (kind === 'promise') {
        module[method] = (...args) => awaitNative(primitives.callPromise(name, method, ...args), name, method);
      } else if (kind === 'sync') {
        module[method] = (...args) => primitives.callSync(name, method, args);
      } else {
        module[method] = (...args) => {
          let count = args.length;
          while (count > 0 && typeof args[count - 1] === 'function') count--;
          primitives.callAsync(name, method, args.slice(0, count), args.slice(count));
        };
      }
    }
    modules[name] = module;
  }

  // Events: one native listener count per bundle listener. Lists by module, then by event,
  // so that an event finds its list without making a key.
  const listeners = new Map();
  function addListener(moduleName, eventName, fn) {
    if (typeof fn !== 'function') throw new TypeError('addListener expects a function');
    moduleName = String(moduleName);
    eventName = String(eventName);
    primitives.addListener(moduleName, eventName);
    const record = { fn, removed: false };
    if (!listeners.has(moduleName)) listeners.set(moduleName, new Map());
    const byEvent = listeners.get(moduleName);
    if (!byEvent.has(eventName)) byEvent.set(eventName, []);
    byEvent.get(eventName).push(record);
    return {
      remove() {
        if (record.removed) return;
        record.removed = true;
        const list = byEvent.get(eventName);
        list.splice(list.indexOf(record), 1);
        if (list.length === 0) {
          byEvent.delete(eventName);
          if (byEvent.size === 0 && listeners.get(moduleName) === byEvent) listeners.delete(moduleName);
        }
        primitives.removeListeners(moduleName, 1, eventName);
      },
    };
  }
  // Answers false when no listener got the event (the host logs those), else nothing.
  function emit(moduleName, eventName, body) {
    const byEvent = listeners.get(moduleName);
    const list = byEvent && byEvent.get(eventName);
    if (!list) return false;
    // Listeners added or removed by a listener take effect from the next event.
    if (list.length === 1) {
      const record = list[0];
      if (!record.removed) record.fn(body);
      return;
    }
    for (const record of list.slice()) if (!record.removed) record.fn(body);
  }
  // The same for a body of plain fields that the host passes as its keys (a list it keeps)
  // and their values, rather than making the object with an engine call per field.
  function emitFields(moduleName, eventName, keys, ...values) {
    const body = {};
    for (let i = 0; i < keys.length; i++) body[keys[i]] = values[i];
    return emit(moduleName, eventName, body);
  }

  // Device events: [name] or [name, body], heard by name; a listener gets the body, or no argument.
  const deviceListeners = new Map();
  const deviceEvents = {
    addListener(eventName, fn) {
      if (typeof fn !== 'function') throw new TypeError('deviceEvents.addListener expects a function');
      eventName = String(eventName);
      const record = { fn, removed: false };
      if (!deviceListeners.has(eventName)) deviceListeners.set(eventName, []);
      deviceListeners.get(eventName).push(record);
      return {
        remove() {
          if (record.removed) return;
          record.removed = true;
          const list = deviceListeners.get(eventName);
          list.splice(list.indexOf(record), 1);
          if (list.length === 0) deviceListeners.delete(eventName);
        },
      };
    },
  };
  function deviceEvent(args) {
    if (!Array.isArray(args) || args.length === 0) return;
    const list = deviceListeners.get(String(args[0]));
    if (!list) return;
    for (const record of list.slice()) {
      if (record.removed) continue;
      if (args.length > 1) record.fn(args[1]); else record.fn();
    }
  }

  // Views: props cross as [name, value] pairs in the bundle's order.
  const viewHandlers = new Map();
  const pairs = (props) => (props == null ? [] : Object.keys(props).map((k) => [k, props[k]]));
  // Components: register(name, fn) names a function that the host runs in each root view shown
  // under that name, as fn(initialProps, rootTag). The views it creates while it runs go into that
  // root view; later ones get there with create(name, props, rootTag).
  const components = new Map();
  const rootOfView = new Map();
  let runningRoot = 0;
  const views = {
    register(name, fn) {
      if (typeof fn !== 'function') throw new TypeError('views.register expects a function');
      components.set(String(name), fn);
    },
    create(componentName, props, rootTag) {
      const root = rootTag === undefined ? runningRoot : Number(rootTag);
      const tag = primitives.viewCreate(String(componentName), pairs(props), root);
      if (root) rootOfView.set(tag, root);
      return tag;
    },
    update(tag, props) { primitives.viewUpdate(Number(tag), pairs(props)); },
    command(tag, name, args) { primitives.viewCommand(Number(tag), String(name), args === undefined ? [] : args); },
    on(tag, eventName, fn) {
      if (typeof fn !== 'function') throw new TypeError('views.on expects a function');
      tag = Number(tag);
      eventName = String(eventName);
      if (!viewHandlers.has(tag)) viewHandlers.set(tag, new Map());
      const byName = viewHandlers.get(tag);
      if (!byName.has(eventName)) byName.set(eventName, []);
      // A direct event is a property the view sees set to true once the bundle listens.
      if (byName.get(eventName).length === 0) primitives.viewListen(tag, eventName);
      const record = { fn, removed: false };
      byName.get(eventName).push(record);
      return {
        remove() {
          if (record.removed) return;
          record.removed = true;
          const list = byName.get(eventName);
          if (list) list.splice(list.indexOf(record), 1);
        },
      };
    },
    destroy(tag) {
      tag = Number(tag);
      viewHandlers.delete(tag);
      rootOfView.delete(tag);
      primitives.viewDestroy(tag);
    },
  };
  // Answers whether a component is registered under the name.
  function runComponent(name, props, rootTag) {
    const fn = components.get(name);
    if (!fn) return false;
    const outer = runningRoot;
    runningRoot = rootTag;
    try {
      fn(props, rootTag);
    } finally {
      runningRoot = outer;
    }
    return true;
  }
  // The host took the root view down with its views: their handlers go too.
  function unmountComponent(rootTag) {
    for (const [tag, root] of Array.from(rootOfView)) {
      if (root !== rootTag) continue;
      rootOfView.delete(tag);
      viewHandlers.delete(tag);
    }
  }
  function viewEvent(tag, eventName, body) {
    const byName = viewHandlers.get(tag);
    const list = byName && byName.get(eventName);
    if (!list) return;
    for (const record of list.slice()) if (!record.removed) record.fn(body);
  }

  const hostObject = {
    exit(code) { primitives.exit(code === undefined ? 0 : Number(code)); },
  };
  if (primitives.systemCommands) {
    const system = {};
    for (const command of primitives.systemCommands()) {
      system[command] = (...args) => awaitNative(primitives.system(command, args));
    }
    hostObject.system = system;
  }

  // A rejection nobody handled by the end of its turn is a warning, not a failure: it is
  // logged once with its stack, and a handler added later is logged too. (An await of
  // a native promise adds its handler out of sight and is not logged.)
  const reportedRejections = new WeakMap();
  const nativeOrigin = (reason) =>
    reason instanceof Error && reason.nativeModule !== undefined
      ? reason.nativeModule + '.' + reason.nativeMethod + ' rejected with code ' + String(reason.code) + ': '
      : '';
  const rejectionText = (reason) =>
    reason instanceof Error
      ? nativeOrigin(reason) + String(reason) + (reason.stack ? '\n' + reason.stack : '')
      : describe(reason, 0, []);
  function onUnhandledRejection(promise, reason) {
    const text = rejectionText(reason);
    if (promise !== null && typeof promise === 'object') {
      if (reportedRejections.has(promise)) return;
      reportedRejections.set(promise, reason instanceof Error ? String(reason) : describe(reason, 0, []));
    }
    primitives.log('warn', 'Possible unhandled promise rejection: ' + text);
  }
  const then = Promise.prototype.then;
  Object.defineProperty(Promise.prototype, 'then', {
    configurable: true,
    writable: true,
    value: function then_(onFulfilled, onRejected) {
      if (this !== null && typeof this === 'object' && reportedRejections.has(this)) {
        primitives.log('warn', 'Promise rejection handled later: ' + reportedRejections.get(this));
        reportedRejections.delete(this);
      }
      return then.call(this, onFulfilled, onRejected);
    },
  });
  Object.defineProperty(Promise.prototype.then, 'name', { value: 'then' });

  global.native = { modules, addListener, views, deviceEvents };
  global.host = hostObject;
  return { emit, emitFields, viewEvent, onUnhandledRejection, deviceEvent, runComponent, unmountComponent,
           resolveNative, rejectNative, forgetNative };
}))JS";

}  // namespace runtime::jsc
