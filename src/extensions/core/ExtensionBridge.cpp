/*
 * Builds the JavaScript that defines the chrome APIs in an extension's pages, workers and content
 * scripts, and works out answers to the calls it sends. bridgeValues gathers the settings as JSON,
 * and bridgeScript passes them to the script's function. A call arrives as JSON text for
 * parseBridgeCall; applyStorageCall or ActionState::apply computes an answer, and bridgeResult or
 * bridgeError wraps it in the form the script unwraps. Events go the other way through
 * deliveryScript, which calls the function the script defined under kDeliver. A service worker
 * instead gets its settings in its address, written by a generated host page.
 */
#include "extensions/core/ExtensionBridge.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace qv::qx {
namespace {

using nlohmann::json;

// Defines the APIs in the world it runs in. Everything it needs comes in `config`; the handler
// is taken once, before any other script of the world runs, and the APIs are frozen so that no
// script of the world can swap what reaches the program.
constexpr const char* kBridge = R"JS((config => {
  'use strict';
  if (!config || typeof config !== 'object') return;
  const full = config.kind !== 'content';
  if (full && !String(location.href).startsWith(config.base + '/')) return;
  if (Object.prototype.hasOwnProperty.call(globalThis, config.deliver)) return;
  const invalidated = 'Extension context invalidated.';
  // Whether the user is acting on the page now: a click or a key of the person's own a moment
  // ago, while the page still has the activation it gave. The engine alone cannot tell: a script
  // the program runs in the page (an event delivered, a script injected) activates it too. The
  // getters are the engine's own, taken before any other script could replace them; the input
  // is heard first, before the page's own listeners, and a script's synthetic events
  // (isTrusted false) count for nothing. A worker and the hidden page that starts it never are.
  const userActive = (() => {
    const inputLasts = 5000;
    let lastInput = -Infinity;
    let activation = () => true;
    try {
      const state = Object.getOwnPropertyDescriptor(Navigator.prototype, 'userActivation').get.call(navigator);
      const isActive = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(state), 'isActive').get;
      activation = () => Boolean(isActive.call(state));
    } catch (error) {
      // An engine without it: the input alone says.
    }
    try {
      const now = performance.now.bind(performance);
      // isTrusted is each event's own and cannot be redefined.
      const heard = event => {
        if (event.isTrusted === true) lastInput = now();
      };
      for (const type of ['keydown', 'mousedown', 'pointerdown', 'pointerup', 'touchend', 'click'])
        window.addEventListener(type, heard, {capture: true, passive: true});
      return () => now() - lastInput <= inputLasts && activation();
    } catch (error) {
      return () => false;
    }
  })();
  // A resource path against a glob of the manifest, "*" standing for any run of characters.
  const globMatches = (glob, file) => {
    const pattern = String(glob).replace(/^\/+/, '').split('*').map(part => part.replace(/[.+?^${}()|[\]\\]/g, '\\$&'));
    return new RegExp('^' + pattern.join('.*') + '$').test(file);
  };
  // One condition of a navigation event's url filter: every key it names must hold.
  const urlFilterMatches = (condition, address) => {
    if (!condition || typeof condition !== 'object') return false;
    let url;
    try {
      url = new URL(String(address));
    } catch (error) {
      return false;
    }
    const host = url.hostname;
    const query = url.search.replace(/^\?/, '');
    const whole = String(address).split('#')[0];
    const scheme = url.protocol.replace(/:$/, '');
    const port = url.port ? Number(url.port) : ({http: 80, https: 443, ws: 80, wss: 443, ftp: 21})[scheme];
    const holds = (key, test) => condition[key] === undefined || test(String(condition[key]));
    const matches = (key, subject) => holds(key, pattern => {
      try {
        return new RegExp(pattern).test(subject);
      } catch (error) {
        return false;
      }
    });
    return holds('hostContains', text => ('.' + host).includes(text.toLowerCase())) &&
      holds('hostEquals', text => host === text.toLowerCase()) &&
      holds('hostPrefix', text => host.startsWith(text.toLowerCase())) &&
      holds('hostSuffix', text => host.endsWith(text.toLowerCase())) &&
      holds('pathContains', text => url.pathname.includes(text)) &&
      holds('pathEquals', text => url.pathname === text) &&
      holds('pathPrefix', text => url.pathname.startsWith(text)) &&
      holds('pathSuffix', text => url.pathname.endsWith(text)) &&
      holds('queryContains', text => query.includes(text)) &&
      holds('queryEquals', text => query === text) &&
      holds('queryPrefix', text => query.startsWith(text)) &&
      holds('querySuffix', text => query.endsWith(text)) &&
      holds('urlContains', text => whole.includes(text)) &&
      holds('urlEquals', text => whole === text) &&
      holds('urlPrefix', text => whole.startsWith(text)) &&
      holds('urlSuffix', text => whole.endsWith(text)) &&
      matches('urlMatches', whole) &&
      matches('originAndPathMatches', whole.split('?')[0]) &&
      (condition.schemes === undefined || [].concat(condition.schemes).includes(scheme)) &&
      (condition.ports === undefined || [].concat(condition.ports).some(allowed =>
        Array.isArray(allowed) ? port >= allowed[0] && port <= allowed[1] : port === allowed));
  };
  const relay = config.relay;
  const ours = data => data !== null && typeof data === 'object' && Object.prototype.hasOwnProperty.call(data, relay);

  // How calls leave: a page hands them to its message handler; a worker to the page that
  // started it, which sends them on with its own token.
  let post;
  if (config.kind === 'worker') {
    const waiting = new Map();
    let next = 0;
    const postToHost = self.postMessage.bind(self);
    post = text => new Promise((resolve, reject) => {
      const id = ++next;
      waiting.set(id, {resolve, reject});
      postToHost({[relay]: 'call', id, text});
    });
    // Registered before any script of the extension: what the host sends is ours alone.
    self.addEventListener('message', event => {
      if (!ours(event.data)) return;
      event.stopImmediatePropagation();
      const data = event.data;
      if (data[relay] === 'reply') {
        const known = waiting.get(data.id);
        if (!known) return;
        waiting.delete(data.id);
        if (data.failed) known.reject(new Error(invalidated));
        else known.resolve(data.text);
      } else if (data[relay] === 'deliver') {
        const deliver = globalThis[config.deliver];
        Promise.resolve(typeof deliver === 'function' ? deliver(data.kind, data.payload) : '{}')
          .then(answer => postToHost({[relay]: 'delivered', id: data.id, answer}));
      }
    });
  } else {
    const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
    const handler = handlers && handlers[config.handler];
    if (!handler) return;
    post = handler.postMessage.bind(handler);
  }
  // A content script's calls, and a framed page's, say which frame of the tab they come from.
  const framePath = config.kind === 'content' || config.framed ? FRAME_PATH : [];
  const sendRaw = (api, args) =>
    post(JSON.stringify({api, args, token: config.token, generation: config.generation, gesture: userActive(),
                         frame: framePath}));

  // The hidden page of a service worker: it starts the worker and passes calls, answers and
  // deliveries between the worker and the program. It defines no API of its own.
  if (config.kind === 'host') {
    const worker = new Worker(config.worker.url + '#' + encodeURIComponent(JSON.stringify(config.worker.config)),
                              config.worker.module ? {type: 'module'} : {});
    const pending = new Map();
    let next = 0;
    worker.addEventListener('message', event => {
      if (!ours(event.data)) return;
      const data = event.data;
      if (data[relay] === 'call') {
        let call;
        try {
          call = JSON.parse(data.text);
        } catch (error) {
          return;
        }
        Promise.resolve(sendRaw(call.api, call.args)).then(
          text => worker.postMessage({[relay]: 'reply', id: data.id, text}),
          () => worker.postMessage({[relay]: 'reply', id: data.id, failed: true}));
      } else if (data[relay] === 'delivered') {
        const done = pending.get(data.id);
        if (!done) return;
        pending.delete(data.id);
        done(data.answer);
      }
    });
    // What the worker's own scripts threw and did not catch.
    worker.addEventListener('error', event => {
      Promise.resolve(sendRaw('__quorvel.error', [String(event.message || 'error'),
                                                  String(event.filename || ''), Number(event.lineno) || 0]))
        .catch(() => {});
    });
    Object.defineProperty(globalThis, config.deliver, {
      value: (kind, payload) => new Promise(resolve => {
        const id = ++next;
        pending.set(id, resolve);
        worker.postMessage({[relay]: 'deliver', id, kind, payload});
      }),
    });
    return;
  }
  let lastError;
  let lastErrorChecked = false;

  const send = (api, args) => {
    let sent;
    try {
      sent = sendRaw(api, args);
    } catch (error) {
      return Promise.reject(new Error(invalidated));
    }
    return Promise.resolve(sent).then(reply => {
      const answer = JSON.parse(reply);
      if ('error' in answer) throw new Error(answer.error);
      return answer.result;
    }, () => { throw new Error(invalidated); });
  };

  // Promise style without a callback; with one, the callback gets the result and, on failure,
  // runtime.lastError while it runs.
  const settle = (reply, callback) => {
    if (!callback) return reply;
    reply.then(result => callback(result), error => {
      lastError = {message: error.message};
      lastErrorChecked = false;
      try {
        callback();
      } finally {
        if (!lastErrorChecked) console.error('Unchecked runtime.lastError: ' + error.message);
        lastError = undefined;
      }
    });
    return undefined;
  };
  const call = (api, args) => {
    const callback = typeof args[args.length - 1] === 'function' ? args.pop() : undefined;
    return settle(send(api, args), callback);
  };
  const method = api => (...args) => call(api, args);

  // What this program does not offer: a call says so once in the console and fails as a call
  // fails here (runtime.lastError, or a rejected promise), and a listener added to one of its
  // events is never called. Any member of a missing namespace is such a thing, so that
  // chrome.alarms.create(…) fails the same way as chrome.windows.create(…).
  const said = new Set();
  const unavailable = path => {
    const text = 'chrome.' + path + ' is not available in this browser.';
    if (!said.has(path)) {
      said.add(path);
      console.error(text);
    }
    return text;
  };
  const stubs = new Map();
  const missing = path => {
    if (stubs.has(path)) return stubs.get(path);
    const fail = (...args) => {
      const callback = typeof args[args.length - 1] === 'function' ? args[args.length - 1] : undefined;
      return settle(Promise.reject(new Error(unavailable(path))), callback);
    };
    const listen = () => { unavailable(path); };
    const stub = new Proxy(fail, {
      get(target, name) {
        // Not a thenable, and nothing a script finds by converting it.
        if (typeof name !== 'string' || name === 'then' || name === 'toJSON') return undefined;
        // What every object has, so that it converts to text as a function does.
        if (name in Object.prototype) return Reflect.get(target, name);
        if (name === 'addListener' || name === 'removeListener') return listen;
        if (name === 'hasListener' || name === 'hasListeners') return () => false;
        return missing(path + '.' + name);
      },
      set: () => false,
      defineProperty: () => false,
      deleteProperty: () => false,
    });
    stubs.set(path, stub);
    return stub;
  };
  // The members of the namespaces this program offers that it does not.
  const missingMembers = {
    runtime: ['reload', 'requestUpdateCheck', 'setUninstallURL', 'connectNative', 'sendNativeMessage',
              'getBackgroundPage', 'getContexts', 'restart', 'restartAfterDelay', 'getPackageDirectoryEntry',
              'onSuspend', 'onSuspendCanceled', 'onUpdateAvailable', 'onRestartRequired', 'onMessageExternal',
              'onConnectExternal', 'onUserScriptMessage', 'onUserScriptConnect'],
    tabs: ['duplicate', 'move', 'highlight', 'captureVisibleTab', 'detectLanguage', 'discard', 'getZoom', 'setZoom',
           'getZoomSettings', 'setZoomSettings', 'group', 'ungroup', 'executeScript', 'insertCSS', 'removeCSS',
           'getSelected', 'getAllInWindow', 'onMoved', 'onHighlighted', 'onAttached',
           'onDetached', 'onReplaced', 'onZoomChange', 'onSelectionChanged', 'onActiveChanged', 'onHighlightChanged'],
    windows: ['create', 'remove', 'onCreated', 'onRemoved', 'onFocusChanged', 'onBoundsChanged'],
    i18n: ['getAcceptLanguages', 'detectLanguage'],
    storage: ['managed'],
    action: ['setBadgeTextColor', 'getBadgeTextColor', 'getUserSettings', 'onUserSettingsChanged'],
    browserAction: ['setBadgeTextColor', 'getBadgeTextColor'],
    extension: ['getViews', 'isAllowedIncognitoAccess', 'isAllowedFileSchemeAccess', 'setUpdateUrlData',
                'getExtensionTabs', 'sendRequest', 'onRequest', 'onRequestExternal'],
    webNavigation: ['onCreatedNavigationTarget', 'onHistoryStateUpdated', 'onReferenceFragmentUpdated',
                    'onTabReplaced'],
  };
  const completed = (name, members) => {
    for (const member of missingMembers[name] || [])
      if (!(member in members)) members[member] = missing(name + '.' + member);
    return Object.freeze(members);
  };

  // An error of the extension's background scripts reaches the program's log.
  const report = (error, source, line) => {
    if (!config.background) return;
    const message = error && error.message !== undefined ? String(error.message) : String(error);
    const where = source !== undefined ? String(source) : String(error && error.stack || '').split('\n')[0];
    send('__quorvel.error', [message, where, Number(line) || 0]).catch(() => {});
  };
  let onListen = () => {};
  const makeEvent = () => {
    const set = new Set();
    const api = Object.freeze({
      addListener: listener => { if (typeof listener === 'function' && !set.has(listener)) { set.add(listener); onListen(); } },
      removeListener: listener => { set.delete(listener); },
      hasListener: listener => set.has(listener),
      hasListeners: () => set.size > 0,
    });
    return {api, set};
  };
  const fireSet = (set, args) => {
    for (const listener of [...(set || [])]) {
      try {
        listener(...args);
      } catch (error) {
        console.error(error);
        report(error);
      }
    }
  };
  const listeners = new Map();
  const event = name => {
    const made = makeEvent();
    listeners.set(name, made.set);
    return made.api;
  };
  // What the bridge itself does when an event comes, beside the listeners it has.
  const relays = new Map();
  const fire = (name, args) => {
    fireSet(listeners.get(name), args);
    if (relays.has(name)) relays.get(name)(...args);
  };

  // Ports of runtime.connect and tabs.connect, by the id their opener chose; both ends of a
  // port know it by the same id.
  const ports = new Map();
  const makePort = (id, name, sender) => {
    const onMessage = makeEvent();
    const onDisconnect = makeEvent();
    let connected = true;
    const close = () => {
      connected = false;
      ports.delete(id);
    };
    const port = {
      name,
      onMessage: onMessage.api,
      onDisconnect: onDisconnect.api,
      postMessage: message => {
        if (!connected) throw new Error('Attempting to use a disconnected port object');
        send('runtime.port.post', [id, message === undefined ? null : message]).catch(() => {});
      },
      disconnect: () => {
        if (!connected) return;
        close();
        send('runtime.port.disconnect', [id]).catch(() => {});
      },
    };
    if (sender !== undefined) port.sender = sender;
    ports.set(id, {
      message: message => fireSet(onMessage.set, [message, port]),
      // The other end went away; `error` is what runtime.lastError says meanwhile.
      disconnected: error => {
        if (!connected) return;
        close();
        lastError = error ? {message: error} : undefined;
        lastErrorChecked = true;
        try {
          fireSet(onDisconnect.set, [port]);
        } finally {
          lastError = undefined;
        }
      },
    });
    return Object.freeze(port);
  };
  const portId = () => Array.from(crypto.getRandomValues(new Uint8Array(16)), byte => byte.toString(16).padStart(2, '0')).join('');
  const connect = (api, target, info) => {
    const id = portId();
    const name = info && info.name !== undefined ? String(info.name) : '';
    const port = makePort(id, name, undefined);
    const args = target === undefined ? [] : [target];
    const opened = {name, portId: id};
    if (info && info.frameId !== undefined) opened.frameId = info.frameId;
    args.push(opened);
    send(api, args).catch(error => { const known = ports.get(id); if (known) known.disconnected(error.message); });
    return port;
  };

  // A message for runtime.onMessage: the first listener that answers, at once or later
  // (returning true, or a promise), gives the reply.
  const dispatch = (message, sender) => new Promise(resolve => {
    const targets = [...(listeners.get('runtime.onMessage') || [])];
    if (targets.length === 0) return resolve({listeners: false});
    let done = false;
    let waiting = 0;
    const finish = answer => { if (!done) { done = true; resolve(answer); } };
    const respond = value => finish({listeners: true, responded: true, value});
    for (const listener of targets) {
      let result;
      try {
        result = listener(message, sender, respond);
      } catch (error) {
        console.error(error);
        report(error);
        continue;
      }
      if (result === true) {
        waiting++;
      } else if (result && typeof result.then === 'function') {
        waiting++;
        result.then(respond, error => finish({listeners: true, error: String(error && error.message || error)}));
      }
    }
    if (waiting === 0) finish({listeners: true, responded: false});
  });

  Object.defineProperty(globalThis, config.deliver, {
    value: async (kind, payload) => {
      if (kind === 'message') return JSON.stringify(await dispatch(payload.message, payload.sender));
      if (kind === 'connect') {
        const accepting = listeners.get('runtime.onConnect');
        if (!accepting || accepting.size === 0 || ports.has(payload.portId)) return '{"accepted":false}';
        fireSet(accepting, [makePort(payload.portId, payload.name, payload.sender)]);
        return '{"accepted":true}';
      }
      if (kind === 'portMessage' || kind === 'portDisconnect') {
        const known = ports.get(payload.portId);
        if (known && kind === 'portMessage') known.message(payload.message);
        else if (known) known.disconnected(payload.error);
        return '{}';
      }
      fire(payload.name, payload.args);
      return '{}';
    },
  });

  // The program reaches a subframe only through an answer it owes to it: each subframe keeps
  // one call waiting, which is answered with what to deliver, and asks again with the outcome.
  if ((config.kind === 'content' || config.framed) && framePath.length > 0) {
    const wait = done => {
      let sent;
      try {
        sent = sendRaw('__quorvel.wait', done === undefined ? [] : [done]);
      } catch (error) {
        return;
      }
      Promise.resolve(sent).then(reply => {
        const delivery = JSON.parse(reply).result;
        if (!delivery || typeof delivery !== 'object') return;
        Promise.resolve(globalThis[config.deliver](delivery.kind, delivery.payload))
          .catch(() => '{}')
          .then(answer => wait({id: delivery.id, answer: String(answer)}));
      }, () => {});
    };
    wait();
  }

  const storageArea = name => Object.freeze({
    get: method('storage.' + name + '.get'),
    set: method('storage.' + name + '.set'),
    remove: method('storage.' + name + '.remove'),
    clear: method('storage.' + name + '.clear'),
    onChanged: event('storage.' + name + '.onChanged'),
  });

  const getMessage = (name, substitutions) => {
    const key = String(name).toLowerCase();
    const predefined = {'@@extension_id': config.id, '@@ui_locale': config.locale, '@@bidi_dir': 'ltr',
                        '@@bidi_reversed_dir': 'rtl', '@@bidi_start_edge': 'left', '@@bidi_end_edge': 'right'};
    const text = key in predefined ? predefined[key] : config.messages[key];
    if (text === undefined) return '';
    const values = substitutions === undefined ? [] : [].concat(substitutions).map(String);
    return text.replace(/\$(\d)/g, (whole, digit) => values[Number(digit) - 1] ?? '');
  };

  // runtime.sendMessage([extensionId,] message [, options] [, callback]).
  const sendMessage = (...args) => {
    const callback = typeof args[args.length - 1] === 'function' ? args.pop() : undefined;
    if (args.length >= 2 && (args[0] === config.id || args[0] === null)) args.shift();
    const rest = [args[0] === undefined ? null : args[0]];
    if (callback) rest.push(callback);
    return call('runtime.sendMessage', rest);
  };

  const runtime = {
    id: config.id,
    getURL: path => {
      const file = String(path).replace(/^\/+/, '');
      const dynamic = config.dynamicBase && config.dynamicResources.some(glob => globMatches(glob, file));
      return (dynamic ? config.dynamicBase : config.base) + '/' + file;
    },
    getManifest: () => JSON.parse(config.manifest),
    getPlatformInfo: (...args) => {
      const info = {os: 'linux', arch: 'x86-64', nacl_arch: 'x86-64'};
      if (typeof args[0] === 'function') { args[0](info); return undefined; }
      return Promise.resolve(info);
    },
    sendMessage,
    onMessage: event('runtime.onMessage'),
    // runtime.connect([extensionId,] [connectInfo]).
    connect: (...args) => {
      if (typeof args[0] === 'string' || args[0] === null) args.shift();
      return connect('runtime.connect', undefined, args[0]);
    },
    onConnect: event('runtime.onConnect'),
    ...(full ? {openOptionsPage: method('runtime.openOptionsPage')} : {}),
    get lastError() {
      lastErrorChecked = true;
      return lastError;
    },
  };
  if (full) {
    runtime.onInstalled = event('runtime.onInstalled');
    runtime.onStartup = event('runtime.onStartup');
  }

  const api = {
    runtime: completed('runtime', runtime),
    storage: completed('storage', {
      local: storageArea('local'),
      sync: storageArea('sync'),
      session: storageArea('session'),
      onChanged: event('storage.onChanged'),
    }),
    i18n: completed('i18n', {
      getMessage,
      getUILanguage: () => config.language,
    }),
  };

  // Another view's window is out of this engine's reach: only the background page itself gets
  // its own window back; every other page gets null, as a page whose background is a worker does.
  const extension = {inIncognitoContext: false};
  if (full) extension.getBackgroundPage = () => (config.background && config.kind === 'page' ? globalThis : null);
  if (config.manifestVersion < 3) {
    extension.getURL = runtime.getURL;
    extension.sendMessage = sendMessage;
    extension.onMessage = runtime.onMessage;
    Object.defineProperty(extension, 'lastError', {get: () => runtime.lastError, enumerable: true});
  }
  api.extension = completed('extension', extension);

  if (full) {
    const tabs = {
      query: method('tabs.query'),
      get: method('tabs.get'),
      sendMessage: (tabId, message, ...rest) => {
        const callback = typeof rest[rest.length - 1] === 'function' ? rest.pop() : undefined;
        const args = [tabId, message === undefined ? null : message];
        if (rest[0] !== null && typeof rest[0] === 'object') args.push(rest[0]);
        if (callback) args.push(callback);
        return call('tabs.sendMessage', args);
      },
    };
    tabs.connect = (tabId, info) => connect('tabs.connect', tabId, info);
    for (const name of config.tabsMethods) tabs[name] = method('tabs.' + name);
    api.permissions = Object.freeze({
      contains: method('permissions.contains'),
      getAll: method('permissions.getAll'),
      request: method('permissions.request'),
      remove: method('permissions.remove'),
      onAdded: event('permissions.onAdded'),
      onRemoved: event('permissions.onRemoved'),
    });
    for (const name of ['onCreated', 'onUpdated', 'onActivated', 'onRemoved']) tabs[name] = event('tabs.' + name);
    api.tabs = completed('tabs', tabs);
    // Alarms belong to an extension that asks for them, as in other browsers.
    const manifest = JSON.parse(config.manifest);
    if ([].concat(manifest.permissions || [], manifest.optional_permissions || []).includes('alarms')) {
      // An alarm's name comes first and may be left out.
      const named = args => typeof args[0] === 'string' ? args
                            : args.length > 1 && args[0] == null ? ['', ...args.slice(1)] : ['', ...args];
      const alarmCall = (name, map) => (...args) => {
        const callback = typeof args[args.length - 1] === 'function' ? args.pop() : undefined;
        return settle(send('alarms.' + name, named(args)).then(map), callback);
      };
      const same = value => value;
      api.alarms = Object.freeze({
        create: alarmCall('create', () => undefined),
        get: alarmCall('get', alarm => alarm === null ? undefined : alarm),
        getAll: alarmCall('getAll', same),
        clear: alarmCall('clear', same),
        clearAll: alarmCall('clearAll', same),
        onAlarm: event('alarms.onAlarm'),
      });
    }
    // Items of the page's context menu, for an extension that asks for them by either name.
    const asked = [].concat(manifest.permissions || [], manifest.optional_permissions || []);
    if (asked.includes('contextMenus') || asked.includes('menus')) {
      // An id left out is made here, as create gives it back at once; the functions of
      // `onclick` stay in this page and hear the clicks on their items.
      let made = 0;
      const onclicks = new Map();
      const keyOf = id => JSON.stringify(id);
      const clicked = event('contextMenus.onClicked');
      relays.set('contextMenus.onClicked', (info, tab) => {
        const handler = onclicks.get(keyOf(info && info.menuItemId));
        if (handler) fireSet([handler], [info, tab]);
      });
      const properties = (value, id) => {
        if (!value || typeof value !== 'object') return value === undefined ? null : value;
        const sent = {...value};
        if (typeof sent.onclick === 'function') onclicks.set(keyOf(id === undefined ? sent.id : id), sent.onclick);
        delete sent.onclick;
        return sent;
      };
      // Without a callback a failure is the unchecked runtime.lastError it is elsewhere.
      const finish = (reply, callback) => {
        if (callback) return settle(reply, callback);
        return reply.catch(error => { console.error('Unchecked runtime.lastError: ' + error.message); });
      };
      const menus = Object.freeze({
        ACTION_MENU_TOP_LEVEL_LIMIT: 6,
        create: (value, callback) => {
          const sent = properties(value && typeof value === 'object' && value.id === undefined ? {...value, id: ++made} : value);
          finish(send('contextMenus.create', [sent]).then(() => undefined, error => {
            if (sent && typeof sent === 'object') onclicks.delete(keyOf(sent.id));
            throw error;
          }), callback);
          return sent && typeof sent === 'object' ? sent.id : undefined;
        },
        update: (id, value, callback) =>
          settle(send('contextMenus.update', [id === undefined ? null : id, properties(value, id)]).then(() => undefined),
                 callback),
        remove: (id, callback) => {
          onclicks.delete(keyOf(id));
          return settle(send('contextMenus.remove', [id === undefined ? null : id]).then(() => undefined), callback);
        },
        removeAll: callback => {
          onclicks.clear();
          return settle(send('contextMenus.removeAll', []).then(() => undefined), callback);
        },
        onClicked: clicked,
      });
      api.contextMenus = menus;
      api.menus = menus;
    }
    // Scripting, for an extension that asks for it; a function goes as its source.
    if ([].concat(manifest.permissions || [], manifest.optional_permissions || []).includes('scripting')) {
      const injected = (api, injection, callback) => {
        const sent = injection && typeof injection === 'object' ? {...injection} : injection;
        if (sent && typeof sent.func === 'function') sent.func = String(sent.func);
        else if (sent && typeof sent.function === 'function') sent.func = String(sent.function);
        if (sent) delete sent.function;
        return settle(send(api, [sent === undefined ? null : sent]), callback);
      };
      // What answers nothing resolves to undefined.
      const done = api => (...args) => {
        const callback = typeof args[args.length - 1] === 'function' ? args.pop() : undefined;
        return settle(send(api, args).then(() => undefined), callback);
      };
      api.scripting = completed('scripting', {
        executeScript: (injection, callback) => injected('scripting.executeScript', injection, callback),
        insertCSS: (injection, callback) => injected('scripting.insertCSS', injection, callback),
        removeCSS: (injection, callback) => injected('scripting.removeCSS', injection, callback),
        registerContentScripts: done('scripting.registerContentScripts'),
        getRegisteredContentScripts: method('scripting.getRegisteredContentScripts'),
        updateContentScripts: done('scripting.updateContentScripts'),
        unregisterContentScripts: done('scripting.unregisterContentScripts'),
      });
    }
    // Navigation events with the url filters of their listeners, for an extension that asks.
    if ([].concat(manifest.permissions || [], manifest.optional_permissions || []).includes('webNavigation')) {
      const navigationEvent = name => {
        const made = makeEvent();
        listeners.set(name, made.set);
        const wrappers = new Map();
        return Object.freeze({
          addListener: (listener, filter) => {
            if (typeof listener !== 'function' || wrappers.has(listener)) return;
            const urls = filter && Array.isArray(filter.url) && filter.url.length > 0 ? filter.url : null;
            const wrapper = details => {
              if (!urls || urls.some(condition => urlFilterMatches(condition, details.url))) return listener(details);
              return undefined;
            };
            wrappers.set(listener, wrapper);
            made.api.addListener(wrapper);
          },
          removeListener: listener => {
            const wrapper = wrappers.get(listener);
            if (!wrapper) return;
            wrappers.delete(listener);
            made.api.removeListener(wrapper);
          },
          hasListener: listener => wrappers.has(listener),
          hasListeners: () => wrappers.size > 0,
        });
      };
      const navigation = {getFrame: method('webNavigation.getFrame'), getAllFrames: method('webNavigation.getAllFrames')};
      for (const name of ['onBeforeNavigate', 'onCommitted', 'onDOMContentLoaded', 'onCompleted', 'onErrorOccurred'])
        navigation[name] = navigationEvent('webNavigation.' + name);
      api.webNavigation = completed('webNavigation', navigation);
    }
    const windows = {};
    for (const name of config.windowsMethods) windows[name] = method('windows.' + name);
    api.windows = completed('windows', windows);

    // Both names reach the one toolbar action; each version of the manifest has its own.
    const action = {onClicked: event('action.onClicked')};
    for (const name of ['setBadgeText', 'getBadgeText', 'setBadgeBackgroundColor', 'getBadgeBackgroundColor',
                        'setTitle', 'getTitle', 'setIcon', 'setPopup', 'getPopup', 'enable', 'disable', 'isEnabled',
                        'openPopup'])
      action[name] = method('action.' + name);
    const actionName = config.manifestVersion >= 3 ? 'action' : 'browserAction';
    if (config.manifestVersion < 3 && config.pageAction)
      api.pageAction = Object.freeze({...action, show: action.enable, hide: action.disable});
    api[actionName] = completed(actionName, action);
  }

  for (const name of config.unsupported)
    if (!(name in api)) Object.defineProperty(api, name, {value: missing(name)});

  const chrome = Object.freeze(api);
  Object.defineProperty(globalThis, 'chrome', {value: chrome, configurable: false, writable: false});
  Object.defineProperty(globalThis, 'browser', {value: chrome, configurable: false, writable: false});
  if (!config.background) return;

  // The events the background listens to, which start it when it is not running. The listener
  // the start-up script adds to runtime.onStartup only replays install listeners, so it asks for
  // no start of its own.
  const listened = () => {
    const names = [];
    for (const [name, set] of listeners) {
      let count = set.size;
      if (name === 'runtime.onStartup')
        for (const listener of set) if (String(listener).includes('chrome_update')) count--;
      if (count > 0) names.push(name);
    }
    return names;
  };
  let started = false;
  let told = false;
  onListen = () => {
    if (!started || told) return;
    told = true;
    setTimeout(() => { told = false; send('__quorvel.listening', [listened()]).catch(() => {}); }, 0);
  };
  const ready = () => {
    started = true;
    send('__quorvel.started', [listened()]).catch(() => {});
  };
  const scope = globalThis;
  scope.addEventListener('unhandledrejection', event => report(event.reason));
  if (config.kind !== 'worker') {
    scope.addEventListener('error', event => report(event.error || event.message, event.filename, event.lineno));
    // The page's own scripts ran by then, and with them the listeners they add at once.
    scope.addEventListener('load', ready, {once: true});
    return;
  }

  // A service worker as the extension wrote it, run as a dedicated worker: what the engine of
  // service workers gives it beside its own scope, then its script, then its install events.
  const resolved = () => Promise.resolve();
  if (!('skipWaiting' in scope)) scope.skipWaiting = resolved;
  if (!('clients' in scope))
    scope.clients = Object.freeze({claim: resolved, matchAll: () => Promise.resolve([]),
                                   get: () => Promise.resolve(undefined), openWindow: () => Promise.resolve(null)});
  if (!('registration' in scope))
    scope.registration = Object.freeze({scope: config.base + '/', active: null, installing: null, waiting: null,
                                        update: resolved, unregister: () => Promise.resolve(false)});
  const lifecycle = async () => {
    if (!config.installing) return;
    for (const type of ['install', 'activate']) {
      const waits = [];
      const event = new Event(type);
      event.waitUntil = promise => { waits.push(Promise.resolve(promise)); };
      try {
        scope.dispatchEvent(event);
        const handler = scope['on' + type];
        if (typeof handler === 'function') handler.call(scope, event);
      } catch (error) {
        report(error);
      }
      for (const outcome of await Promise.allSettled(waits))
        if (outcome.status === 'rejected') report(outcome.reason);
    }
  };
  const run = () => {
    if (config.module) return import(config.script);
    importScripts(config.script);
    return undefined;
  };
  Promise.resolve()
    .then(run)
    .then(lifecycle)
    .catch(error => { console.error(error); report(error); })
    .finally(ready);
}))JS";

// The APIs that extensions ask for and this program does not provide.
constexpr const char* kUnsupported[] = {
    "webRequest", "declarativeNetRequest", "nativeMessaging", "identity",  "devtools",     "debugger",
    "proxy",      "downloads",             "history",         "bookmarks", "cookies",      "notifications",
    "contextMenus", "menus", "webNavigation", "commands",
    "offscreen",  "sidePanel",             "userScripts",     "pageAction", "tabGroups",
    "declarativeContent", "privacy",       "management",      "topSites",  "sessions",     "search",
    "tts",        "ttsEngine",             "fontSettings",    "idle",      "power",        "system",
    "contentSettings", "browsingData",     "enterprise",      "platformKeys", "webRequestBlocking"};

// The tabs and windows calls besides query, get and sendMessage; they are answered by the
// tabs adapter.
constexpr const char* kTabsMethods[] = {"getCurrent", "create", "update", "remove", "reload", "goBack", "goForward"};
// The script turns each name into a function that forwards "windows." plus the name. Its own list
// of missing members is applied afterwards and skips a name that already exists, so a call added
// here replaces its stub without a change to that list.
constexpr const char* kWindowsMethods[] = {"get", "getCurrent", "getAll", "getLastFocused", "update"};

// The global name under which the script defines its delivery function and deliveryScript looks it
// up. It also marks a world where the bridge has already run: the script returns at once when the
// name exists, so a second injection changes nothing. deliveryScript writes it unquoted after
// "globalThis.", so it must stay a valid JavaScript identifier.
constexpr const char* kDeliver = "__quorvelExtensionDelivery";

// Chrome's locale folder name for an interface language: "zh-Hans" is "zh_CN".
std::string chromeLocale(const std::string& language) {
    // Handled before the general rule, which would turn it into "zh_Hans".
    if (language == "zh-Hans") return "zh_CN";
    std::string locale = language;
    // "pt-BR" becomes "pt_BR"; a language without a region, such as "de", passes unchanged.
    std::ranges::replace(locale, '-', '_');
    return locale;
}

// Brings "/bg/sw.js" and "bg/sw.js" to one form, so that callers can put exactly one "/" in front
// again. For a path of slashes alone the search finds nothing and returns npos, which makes erase
// remove the whole text; an empty path stays empty.
std::string withoutLeadingSlashes(std::string path) {
    path.erase(0, path.find_first_not_of('/'));
    return path;
}

// An extension path in an action call: relative to the extension's folder, or an address of
// its own site; none for anything else.
std::optional<std::string> extensionPath(const json& value, const std::string& baseURL) {
    // A number, an object or null is no path. Callers report the missing value as an error of the
    // call.
    if (!value.is_string()) return std::nullopt;
    std::string path = value.get<std::string>();
    // The comparison includes the closing "/", so an address whose host merely begins with this
    // extension's does not match and falls to the "://" test below. Only the base is cut, which
    // leaves "/icons/a.png" from a full address; the slash goes in the last step.
    if (path.starts_with(baseURL + "/")) path.erase(0, baseURL.size());
    else if (path.find("://") != std::string::npos) return std::nullopt;
    // Both forms end as "icons/a.png", the form ActionState keeps. Empty text comes through as an
    // empty path, not as none, and setPopup relies on that to remove a pop-up.
    return withoutLeadingSlashes(std::move(path));
}

// A colour name, "#rgb", "#rrggbb" or [r, g, b, a] as CSS text; none when unreadable.
std::optional<std::string> colorText(const json& value) {
    // Text is kept as it was given once its characters pass; it is not converted to another
    // notation, so getBadgeBackgroundColor returns the same spelling.
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // Empty text counts as unreadable here, so setBadgeBackgroundColor refuses it instead of
        // storing a colour that means "none set".
        if (text.empty() || text.size() > 32) return std::nullopt;
        // Letters, digits and "#" cover colour names and hex forms, while spaces, brackets, commas
        // and semicolons are refused, so the text cannot grow into more CSS where it is inserted.
        // "rgb(1,2,3)" therefore fails. The cast matters because isalnum is undefined for negative
        // values, which a plain char above 127 can have.
        if (!std::ranges::all_of(text, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '#'; }))
            return std::nullopt;
        return text;
    }
    // All four parts must be whole numbers from 0 to 255, the alpha too. A list of three, or an
    // alpha written as 0.5, is unreadable.
    if (value.is_array() && value.size() == 4 && std::ranges::all_of(value, [](const json& part) {
            return part.is_number_integer() && part.get<int>() >= 0 && part.get<int>() <= 255;
        })) {
        // The longest result has three-digit colours and an alpha such as 0.00392 (1 / 255), 28
        // characters in all, so 48 leaves room for the closing zero. A change of the format must
        // keep that true, as snprintf would cut the text silently.
        char text[48];
        // CSS wants alpha between 0 and 1, hence the division by 255.0, a floating-point one: with
        // whole numbers, all below 255 would become 0. [255, 0, 0, 128] gives "rgba(255, 0, 0,
        // 0.502)".
        std::snprintf(text, sizeof text, "rgba(%d, %d, %d, %.3g)", value[0].get<int>(), value[1].get<int>(),
                      value[2].get<int>(), value[3].get<int>() / 255.0);
        return std::string(text);
    }
    // Null ends here as well, which is how a call that leaves its colour out comes to be refused.
    return std::nullopt;
}

// The property that marks messages between a worker and its host page; its value says what the
// message is: call, reply, deliver or delivered. Both sides ignore messages without it, and the
// worker side leaves those to the extension's own listeners. Both get the same name because the
// worker's settings are built by the same function as the host's.
constexpr const char* kRelay = "__quorvelRelay";

// The frame's position in its tab, read through the window's own frame list (which other sites'
// frames allow): the index of each frame among its parent's, from the top.
constexpr const char* kFramePath = R"JS((() => {
  const path = [];
  try {
    for (let frame = window; frame !== frame.parent; frame = frame.parent) {
      const parent = frame.parent;
      let index = 0;
      while (index < parent.length && parent[index] !== frame) index++;
      path.unshift(index);
    }
  } catch (error) {
  }
  return path;
})())JS";
// The generated script's file name. workerBootstrapPath puts it in the folder of the extension's
// own worker script, because relative addresses in a worker resolve against the script it was
// started from: from another folder, the extension's importScripts("lib.js") would look in the
// wrong place.
constexpr const char* kWorkerBootstrapName = "_generated_background_worker.js";

// The script branches on these exact words: "content" gets the smaller set of APIs, "host" starts
// the worker and defines none, and "worker" posts its calls to the host. A word changed here must
// change in the script too.
const char* kindName(BridgeKind kind) {
    switch (kind) {
    case BridgeKind::content: return "content";
    case BridgeKind::page: return "page";
    case BridgeKind::workerHost: return "host";
    case BridgeKind::worker: return "worker";
    }
    // Reached only with a value outside the enumeration. It falls back to the kind that gets the
    // fewest APIs.
    return "content";
}

// The folder part of a service worker's path with its closing "/", or empty.
std::string workerFolder(const Background& background) {
    // "/bg/sw.js" and "bg/sw.js" both give "bg/", and "sw.js" gives empty text. The result thus
    // never starts with a slash, so workerBootstrapPath can put one in front and append the file
    // name without looking at either case.
    const std::string path = withoutLeadingSlashes(background.serviceWorker);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Collects what the script reads from its config argument; the keys must match the names used
// there. For a worker host it calls itself once more for the worker's settings. That inner call
// has the kind worker and skips the last block, so the recursion ends after one level.
json bridgeValues(const Bundle& bundle, const BridgeConfig& config) {
    json messages = json::object();
    // The script's getMessage lowers the name it is asked for before it looks here, so an entry
    // whose key has capital letters would not be found.
    for (const auto& [name, text] : bundle.scriptMessages()) messages[name] = text;
    // The manifest goes as JSON text inside the JSON. The script parses it anew on each
    // getManifest call, so an extension that changes the object it got does not change what the
    // next call returns.
    json values = {{"kind", kindName(config.kind)},
                         {"id", config.uniqueIdentifier},
                         {"base", config.baseURL},
                         {"dynamicBase", config.dynamicBaseURL},
                         {"dynamicResources", bundle.dynamicResources()},
                         {"handler", config.handler},
                         {"token", config.token},
                         {"generation", config.generation},
                         {"deliver", kDeliver},
                         {"messages", messages},
                         {"manifest", bundle.manifest().dump()},
                         {"manifestVersion", bundle.manifestVersion()},
                         {"pageAction", bundle.manifest().contains("page_action")},
                         {"language", config.uiLanguage},
                         {"locale", chromeLocale(config.uiLanguage)},
                         {"unsupported", kUnsupported},
                         {"tabsMethods", kTabsMethods},
                         {"windowsMethods", kWindowsMethods},
                         {"relay", kRelay},
                         {"background", config.isBackground},
                         {"installing", config.installing},
                         {"framed", config.framed}};
    // A host page carries two sets of settings: its own, for sending calls on, and a complete set
    // for the worker, nested under "worker".
    if (config.kind == BridgeKind::workerHost) {
        const Background& background = bundle.background();
        // A copy, so that the changes for the worker leave the host's own kind and token as they
        // are.
        BridgeConfig inWorker = config;
        inWorker.kind = BridgeKind::worker;
        // The worker's settings are written into the fragment of its address, where the
        // extension's code in the worker can read them, so the token has to be gone before they
        // are built. The worker does without it: the host script takes just the API name and the
        // arguments from the worker's call and sends them with its own token and generation.
        inWorker.token.clear();
        // Built with the real messages and manifest, since the worker, unlike its host, defines
        // the APIs that use them.
        json worker = bridgeValues(bundle, inWorker);
        const std::string path = withoutLeadingSlashes(background.serviceWorker);
        // The generated script lies in the same folder as the extension's, so the bare file name
        // is enough: "bg/sw.js" becomes "./sw.js". The "./" is needed for modules, as import()
        // does not accept a name that does not start with "/", "./" or "../" as a relative
        // address.
        worker["script"] = "./" + path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        // Tells the generated script whether to load the extension's script with import() or
        // importScripts(). It must agree with the "module" given below, which sets the type the
        // Worker is created with, because importScripts throws in a module worker.
        worker["module"] = background.isModule;
        // workerBootstrapPath begins with "/", so baseURL is expected without one at its end. The
        // host script appends "#" and the encoded config to this address.
        values["worker"] = {{"url", config.baseURL + workerBootstrapPath(background)},
                            {"module", background.isModule},
                            {"config", std::move(worker)}};
        // The host page keeps the token; the worker's calls go out with it.
        values["messages"] = json::object();
        // The host branch of the script returns before it reads the messages or the manifest, so
        // its page need not carry them a second time. The worker's copies were made above and are
        // not touched.
        values["manifest"] = "{}";
    }
    return values;
}

}  // namespace

// The same expression that bridgeFunction puts into the script. Evaluated in a frame, it yields
// the list readFramePath accepts, so a path found this way compares equal to the one that frame
// sends with its calls.
std::string framePathExpression() { return kFramePath; }

// Reads a path such as [0, 2]: the third child frame of the top frame's first child. An empty list
// is the top frame itself and differs from none, which means the value could not be read. The
// value comes from a page's script, so its size and numbers are bounded before use.
std::optional<std::vector<int>> readFramePath(const json& value) {
    // Allows frames nested up to 64 deep; a longer list is refused before anything is copied.
    if (!value.is_array() || value.size() > 64) return std::nullopt;
    std::vector<int> path;
    for (const json& index : value) {
        // The range is tested as long long, before the narrowing to int below, so a large number
        // cannot wrap into a valid index. One bad entry refuses the whole path: leaving it out
        // would name a different frame, as [0, 2] without its first part is the top frame's third
        // child.
        if (!index.is_number_integer() || index.get<long long>() < 0 || index.get<long long>() > 100000)
            return std::nullopt;
        // The value is at most 100000 here, so it fits an int.
        path.push_back(index.get<int>());
    }
    return path;
}

// The bridge's function, to be called with its settings.
static std::string bridgeFunction() {
    // kBridge is a function in brackets, not a call. Nothing runs until a caller appends a
    // bracketed argument, which is the one thing in which bridgeScript and workerBootstrapScript
    // differ.
    std::string script = kBridge;
    // The first place this word stands in the script is replaced, so it must not be mentioned
    // earlier there, even in a comment. If it were missing, find would return npos and replace
    // would throw std::out_of_range.
    const std::string marker = "FRAME_PATH";
    // Inserting the expression as text lets the frame work out its own position when the script
    // runs; the settings could not hold it, as they are written before the frame is known.
    script.replace(script.find(marker), marker.size(), kFramePath);
    return script;
}

// Gives the complete script for a page, a content script or a worker's host. JSON is also a valid
// JavaScript expression, so the settings stand directly as the function's argument. dump throws
// when a text among them is not valid UTF-8.
std::string bridgeScript(const Bundle& bundle, const BridgeConfig& config) {
    // Every non-ASCII character is escaped, so no line separator can end a string early.
    return bridgeFunction() + "(" + bridgeValues(bundle, config).dump(-1, ' ', true) + ");";
}

// "bg/sw.js" gives "/bg/" and the generated name; a worker at the top of the extension gives "/"
// and the name. bridgeValues builds the worker's address from this path and
// generatedBackgroundFile recognises requests by it, so the two stay in step by both calling here.
std::string workerBootstrapPath(const Background& background) {
    return "/" + workerFolder(background) + kWorkerBootstrapName;
}

// Holds no settings of its own, so the text is the same for each extension. slice(1) drops the
// "#", and decoding and parsing undo what the host script did to the settings. When the fragment
// is missing or unreadable the function gets null and returns at once, which leaves the worker
// without APIs and without the extension's script.
std::string workerBootstrapScript() {
    // The worker's settings come in its address's fragment, which its host page writes.
    return bridgeFunction() +
           "((() => {\n  try {\n    return JSON.parse(decodeURIComponent(String(self.location.hash).slice(1)));\n"
           "  } catch (error) {\n    return null;\n  }\n})());\n";
}

// Answers requests for the files that are made here and are not taken from the extension's folder.
// None means the path is not one of them, or that this background has no use for it. The
// comparison is exact, so the path must come with its leading "/" and without a query or fragment.
std::optional<std::string> generatedBackgroundFile(const Background& background, const std::string& path) {
    // Used by both kinds of background: a list of scripts runs in this page, and a service worker
    // is started from it.
    if (path == kGeneratedBackgroundPath) {
        std::string page = generatedBackgroundPage(background);
        // An empty page stands for an extension without a background. It becomes none here, so
        // that the caller does not serve an empty document as if it were a real one.
        if (page.empty()) return std::nullopt;
        return page;
    }
    // The kind is tested first because workerBootstrapPath would give a path for other backgrounds
    // too, built from a worker script they do not have.
    if (background.kind == Background::Kind::serviceWorker && path == workerBootstrapPath(background))
        return workerBootstrapScript();
    return std::nullopt;
}


// The text is the body of an async function, not an expression: it uses return and await, so it
// has to be run by a call that wraps it in such a function. Its result is the JSON text the
// script's delivery function answers with.
std::string deliveryScript(std::string_view kind, const json& payload) {
    // Goes through JSON so that dump adds the quotes and escapes and the kind becomes a JavaScript
    // string.
    const json kindText = std::string(kind);
    // Encoded twice: here as JSON, then below as a JavaScript string holding that JSON, which the
    // page parses. {"a":1} is thus sent as "{\"a\":1}". With JSON.parse a key named "__proto__"
    // becomes an ordinary property, whereas in an object literal it would set the prototype.
    const json payloadText = payload.dump(-1, ' ', true);
    // In a world where the bridge has not run, the answer is the one the script gives for a
    // message without listeners, so the caller can treat both cases alike.
    return "const deliver = globalThis." + std::string(kDeliver) +
           ";\nif (typeof deliver !== 'function') return '{\"listeners\":false}';\nreturn await deliver(" +
           kindText.dump() + ", JSON.parse(" + payloadText.dump(-1, ' ', true) + "));";
}

// Takes apart what the script's sendRaw wrote. The API name and the argument list are required,
// and a message without them is none. The other fields are optional, and one of the wrong type
// keeps its default instead of failing the call. The token is read but not compared here; that is
// left to the caller.
std::optional<BridgeCall> parseBridgeCall(std::string_view message) {
    // With exceptions turned off, malformed text gives a discarded value. That is not an object,
    // so the next line handles it together with valid JSON of another kind, such as a bare number.
    json parsed = json::parse(message, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    auto api = parsed.find("api");
    auto args = parsed.find("args");
    // The end test comes before each type test because the iterator may not be dereferenced when
    // the key is missing.
    if (api == parsed.end() || !api->is_string() || args == parsed.end() || !args->is_array()) return std::nullopt;
    // Moves the arguments out of the parsed message to avoid copying large ones. That leaves a
    // null behind under "args", which does no harm, as the lines below look up other keys.
    BridgeCall call{api->get<std::string>(), std::move(*args), {}, 0, false};
    // Without a token the text stays empty, which is also what a worker's own settings hold.
    if (auto token = parsed.find("token"); token != parsed.end() && token->is_string())
        call.token = token->get<std::string>();
    // Accepts whole numbers from zero up. A negative number, a fraction or a text leaves the
    // generation at 0.
    if (auto generation = parsed.find("generation"); generation != parsed.end() && generation->is_number_unsigned())
        call.generation = generation->get<std::uint64_t>();
    // The script's own finding of whether the user acted a moment ago. When it is absent the call
    // counts as made without the user.
    if (auto gesture = parsed.find("gesture"); gesture != parsed.end() && gesture->is_boolean())
        call.userGesture = gesture->get<bool>();
    // A page outside a frame sends an empty list. A path that cannot be read leaves the field at
    // its default, so the call itself still goes through.
    if (auto frame = parsed.find("frame"); frame != parsed.end())
        if (auto path = readFramePath(*frame)) call.framePath = std::move(*path);
    return call;
}

// The script's send looks for the key "error" and otherwise takes "result", so a reply carries one
// of the two. A null result is written out as null and reaches the extension as such.
std::string bridgeResult(const json& result) { return json{{"result", result}}.dump(-1, ' ', true); }

// The message becomes the text of the rejected promise, or of runtime.lastError when the extension
// passed a callback.
std::string bridgeError(const std::string& message) { return json{{"error", message}}.dump(-1, ' ', true); }

// The same sentence the script's own stubs use, so an extension reads the same text whether the
// call was stopped in the page or here. The two wordings have to be changed together.
std::string notAvailable(const std::string& api) { return "chrome." + api + " is not available in this browser."; }

// Splits "storage.local.get" into "local" and "get". The prefix includes the closing dot, so
// "storage.onChanged" and an area outside the three, such as "storage.managed.get", give none. The
// rest is not checked here: an unknown verb is refused by applyStorageCall.
std::optional<std::pair<std::string, std::string>> storageCall(const std::string& api) {
    for (const char* area : {"local", "sync", "session"}) {
        const std::string prefix = std::string("storage.") + area + ".";
        if (api.starts_with(prefix)) return std::pair{std::string(area), api.substr(prefix.size())};
    }
    return std::nullopt;
}

// Carries out one call on the area's contents. `stored` is changed in place, and the outcome lists
// what changed with old and new values, so the caller can save the area and tell listeners. When
// it reports an error, no stored value has been altered, because each verb checks its argument
// before it writes.
StorageOutcome applyStorageCall(const std::string& verb, const json& args, json& stored) {
    StorageOutcome outcome;
    // An area nothing was saved in yet, or whose saved value is no object, starts out empty; the
    // lookups by key below need an object.
    if (!stored.is_object()) stored = json::object();
    // A missing argument becomes null. For get that means the whole area, while set and remove
    // refuse it.
    const json keys = args.empty() ? json() : args[0];
    // The names in a text or a list of texts. An empty list is valid and names nothing, so get
    // then returns an empty object and remove does nothing. A single entry that is not text makes
    // the whole list invalid, so remove never stops halfway.
    auto keyList = [&]() -> std::optional<std::vector<std::string>> {
        std::vector<std::string> names;
        if (keys.is_string()) {
            names.push_back(keys.get<std::string>());
        } else if (keys.is_array()) {
            for (const json& key : keys) {
                if (!key.is_string()) return std::nullopt;
                names.push_back(key.get<std::string>());
            }
        } else {
            return std::nullopt;
        }
        return names;
    };
    // Copies the values it is pointed at, so it must be called while the old one is still in
    // `stored`. A null pointer leaves the property out: a new key has just newValue, a removed one
    // just oldValue.
    auto changed = [&](const std::string& key, const json* before, const json* after) {
        json change = json::object();
        if (before) change["oldValue"] = *before;
        if (after) change["newValue"] = *after;
        outcome.changes[key] = std::move(change);
    };
    if (verb == "get") {
        outcome.result = json::object();
        // Copies the whole area, so what the caller does with the result does not reach the stored
        // values.
        if (keys.is_null()) {
            outcome.result = stored;
        } else if (keys.is_object()) {
            // Defaults for the keys nothing was stored under.
            for (auto it = keys.begin(); it != keys.end(); ++it)
                outcome.result[it.key()] = stored.contains(it.key()) ? stored[it.key()] : it.value();
        } else if (auto names = keyList()) {
            // A name nothing is stored under is left out of the result; it is neither null nor an
            // error.
            for (const std::string& name : *names)
                if (stored.contains(name)) outcome.result[name] = stored[name];
        } else {
            outcome.error = "Invalid keys for storage.get.";
        }
    } else if (verb == "set") {
        // A list is refused too, although the loop below could walk one, since its entries have no
        // names to store them under.
        if (!keys.is_object()) {
            outcome.error = "storage.set takes an object.";
            return outcome;
        }
        // Merges into the area: keys not named in the argument stay as they are.
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            auto old = stored.find(it.key());
            // A value equal to the stored one is no change. Setting {a: 1, b: 3} over {a: 1, b: 2}
            // reports b alone, with oldValue 2 and newValue 3, and a call that repeats what is
            // stored reports nothing.
            if (old != stored.end() && *old == it.value()) continue;
            // Before the assignment, which would otherwise overwrite the value that oldValue is
            // copied from.
            changed(it.key(), old != stored.end() ? &*old : nullptr, &it.value());
            stored[it.key()] = it.value();
        }
    } else if (verb == "remove") {
        // Null is not accepted here, so leaving the argument out cannot empty the area; clear
        // exists for that.
        auto names = keyList();
        if (!names) {
            outcome.error = "Invalid keys for storage.remove.";
            return outcome;
        }
        for (const std::string& name : *names) {
            auto old = stored.find(name);
            // Unknown names are passed over without an error. A name listed twice is found the
            // first time only, so it is reported once.
            if (old == stored.end()) continue;
            // The erase that follows ends the life of the value `old` points to, so the change is
            // recorded first.
            changed(name, &*old, nullptr);
            stored.erase(old);
        }
    } else if (verb == "clear") {
        // Reports each key as removed while its value still exists, then empties the area. An area
        // that was empty already yields no changes.
        for (auto it = stored.begin(); it != stored.end(); ++it) changed(it.key(), &it.value(), nullptr);
        stored = json::object();
    } else {
        // The area is not known here, so the text names the verb alone after "storage.".
        outcome.error = notAvailable("storage." + verb);
    }
    return outcome;
}

// ---- The toolbar action ---------------------------------------------------------------------

ActionState::ActionState(const Bundle& bundle, std::string baseURL) : baseURL_(std::move(baseURL)) {
    // forTab reads these defaults without testing them, all but the badge colour, so each of the
    // others must hold a value when the constructor ends. A field added to Values needs a default
    // here, or a fallback of its own in forTab.
    const ActionDefaults& action = bundle.action();
    defaults_.label = action.title.empty() ? bundle.displayName() : action.title;
    // The choice is between whole sets: if the action names icons at all, the extension's general
    // icons are not considered, even when they have a better size. setIcon picks for the same
    // size, 32.
    defaults_.iconPath = iconForSize(action.icons.empty() ? bundle.icons() : action.icons, 32);
    defaults_.badgeText = "";
    // Kept without leading slashes, the form extensionPath gives, so that getPopup can join it to
    // the base address in one way. Empty means no pop-up.
    defaults_.popupPath = withoutLeadingSlashes(action.popup);
    defaults_.isEnabled = true;
}

// Gives the action as one tab shows it: each field comes from the tab if it was set there and from
// the defaults otherwise. If tab 7 has just a title of its own, its icon, badge and pop-up still
// follow later changes of the defaults. Without a tab id the result is the defaults.
ExtensionAction ActionState::forTab(std::optional<int> tabId) const {
    // Stays null for a tab nothing was ever set for. The lookup uses find, so asking about a tab
    // does not create an entry for it.
    const Values* tab = nullptr;
    if (tabId)
        if (auto it = tabs_.find(*tabId); it != tabs_.end()) tab = &it->second;
    // Takes a pointer to the member, so one rule serves fields of different types. The tab's value
    // is tested for presence and not for content: an empty badge text set for a tab hides a
    // default that is not empty.
    auto pick = [&](auto member) { return tab && (tab->*member) ? *(tab->*member) : *(defaults_.*member); };
    ExtensionAction action;
    action.label = pick(&Values::label);
    action.iconPath = pick(&Values::iconPath);
    action.badgeText = pick(&Values::badgeText);
    // The one field that may have no default, so it cannot go through pick, which would
    // dereference an empty optional. Empty text then says that no colour was chosen.
    action.badgeBackgroundColor = tab && tab->badgeBackgroundColor ? *tab->badgeBackgroundColor
                                                                   : defaults_.badgeBackgroundColor.value_or("");
    action.isEnabled = pick(&Values::isEnabled);
    action.popupPath = pick(&Values::popupPath);
    return action;
}

// Handles the calls that set values and those that read them. `changed` becomes true when a value
// was stored, even if it equals the old one; getters and refused calls leave it false, so the
// caller can use it to decide whether the toolbar needs redrawing. Setters answer null.
std::expected<json, std::string> ActionState::apply(const std::string& verb, const json& args, bool& changed) {
    changed = false;
    const json details = args.empty() ? json::object() : args[0];
    // enable/disable take the tab id itself; the others a details object that may name one.
    std::optional<int> tabId;
    const json* tabValue = nullptr;
    if (verb == "enable" || verb == "disable" || verb == "isEnabled") tabValue = &details;
    else if (details.is_object() && details.contains("tabId")) tabValue = &details["tabId"];
    // A null id counts as none. The call then concerns the defaults, which show in each tab
    // without a value of its own.
    if (tabValue && !tabValue->is_null()) {
        // A text such as "5" or a fraction is refused and not converted, so a call meant for one
        // tab does not end up changing all of them.
        if (!tabValue->is_number_integer()) return std::unexpected("Invalid tab id.");
        tabId = tabValue->get<int>();
    }
    // The lines below rely on this: value() throws when it is called on JSON that is not an
    // object.
    if (verb != "enable" && verb != "disable" && verb != "isEnabled" && !details.is_object())
        return std::unexpected("The action call takes an object.");

    // A key that is missing, null or not text gives none in each case. setTitle({tabId: 7, title:
    // null}) therefore takes tab 7 back to the default title.
    auto textOf = [&](const char* key) -> std::optional<std::string> {
        auto it = details.find(key);
        if (it == details.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // Stores a text field in the tab's values or, without a tab id, in the defaults. Missing text
    // is treated differently in the two: a tab can lose its value and show the default, but a
    // default has nothing behind it and forTab reads it unchecked, so it becomes empty text.
    auto set = [&](std::optional<std::string> Values::*member, std::optional<std::string> value) {
        Values& values = valuesFor(tabId);
        // A tab's value set to null falls back to the default again.
        if (tabId && !value) values.*member = std::nullopt;
        else values.*member = value.value_or("");
        changed = true;
        // The null the extension gets as the result of a setter.
        return json();
    };
    // A copy of the state before the call, used by the getters at the end. A setter does not alter
    // it.
    const ExtensionAction current = forTab(tabId);
    if (verb == "setBadgeText") return set(&Values::badgeText, textOf("text"));
    if (verb == "setTitle") return set(&Values::label, textOf("title"));
    if (verb == "setBadgeBackgroundColor") {
        // A call without a colour passes null on, which colorText cannot read, so it is refused
        // and the old colour stays.
        auto color = colorText(details.value("color", json()));
        if (!color) return std::unexpected("Invalid badge background color.");
        return set(&Values::badgeBackgroundColor, color);
    }
    if (verb == "setPopup") {
        // Left out, the pop-up counts as empty text, which passes as a path and removes the
        // pop-up. Null is not text and is refused, as is an address outside the extension.
        auto popup = extensionPath(details.value("popup", json("")), baseURL_);
        if (!popup) return std::unexpected("The pop-up must be a page of the extension.");
        return set(&Values::popupPath, popup);
    }
    if (verb == "setIcon") {
        // Read before imageData is looked at, so a call that gives both uses the path.
        const json path = details.value("path", json());
        std::optional<std::string> icon;
        if (path.is_string()) {
            icon = extensionPath(path, baseURL_);
        } else if (path.is_object() && !path.empty()) {
            // Collected in a set of their own and stored as a single choice once all paths are
            // read, so a bad path among good ones leaves the old icon in place.
            IconSet icons;
            for (auto it = path.begin(); it != path.end(); ++it) {
                auto file = extensionPath(it.value(), baseURL_);
                if (!file) return std::unexpected("Invalid icon path.");
                // The keys are sizes written as text: {"16": "a.png", "32": "b.png"} fills 16 and
                // 32. A key that does not start with a number counts as 0.
                icons[std::atoi(it.key().c_str())] = *file;
            }
            icon = iconForSize(icons, 32);
        } else if (details.contains("imageData")) {
            // Has its own message, because the general one would suggest a mistake in a path the
            // extension never gave.
            return std::unexpected("action.setIcon takes a path; imageData is not available in this browser.");
        }
        // Reached when no path was given, when it is neither text nor an object with entries, or
        // when the text is an address outside the extension.
        if (!icon) return std::unexpected("Invalid icon path.");
        return set(&Values::iconPath, icon);
    }
    if (verb == "enable" || verb == "disable") {
        // With a tab id it is set for that tab alone: after disable(7) the other tabs keep
        // following the default. A later enable without an id does not reach tab 7, whose own
        // value comes first in forTab.
        valuesFor(tabId).isEnabled = verb == "enable";
        changed = true;
        return json();
    }
    if (verb == "getBadgeText") return json(current.badgeText);
    if (verb == "getTitle") return json(current.label);
    // Stored relative and returned as a full address, "popup.html" as the base, "/" and the name.
    // Without a pop-up the answer is empty text and not the bare base address, which would look
    // like a page.
    if (verb == "getPopup") return json(current.popupPath.empty() ? "" : baseURL_ + "/" + current.popupPath);
    if (verb == "getBadgeBackgroundColor") return json(current.badgeBackgroundColor);
    if (verb == "isEnabled") return json(current.isEnabled);
    // Ends the chain of verbs, so a call added to the script's list of action methods needs a
    // branch above or it fails with this text.
    return std::unexpected(notAvailable("action." + verb));
}

// ---- Permissions ----------------------------------------------------------------------------

std::expected<PermissionSet, std::string> readPermissionSet(const json& argument) {
    // Reads the argument of a permissions call, {permissions: [...], origins: [...]}. The first
    // bad entry refuses the whole argument, so a request is never carried out in part. An object
    // with neither list is valid and gives an empty set.
    PermissionSet set;
    if (!argument.is_object()) return std::unexpected("Expected an object with permissions and origins.");
    // Both lists go through the same steps; the pointer says which set the entries belong in.
    for (const auto& [key, target] : {std::pair{"permissions", &set.permissions}, std::pair{"origins", &set.origins}}) {
        auto list = argument.find(key);
        // Either list may be left out, and null is treated the same way.
        if (list == argument.end() || list->is_null()) continue;
        if (!list->is_array()) return std::unexpected(std::string("Expected a list for '") + key + "'.");
        for (const json& item : *list) {
            if (!item.is_string()) return std::unexpected(std::string("Expected text in '") + key + "'.");
            // Origins have to be match patterns. Permission names are taken as they are, so an
            // unknown one is accepted here and is for the caller to judge.
            if (target == &set.origins && !MatchPattern::parse(item.get<std::string>()))
                return std::unexpected("Invalid origin pattern '" + item.get<std::string>() + "'.");
            target->insert(item.get<std::string>());
        }
    }
    return set;
}

// Writes the shape readPermissionSet reads, with both lists present even when they are empty.
json permissionSetJson(const PermissionSet& set) {
    return {{"permissions", json(set.permissions)}, {"origins", json(set.origins)}};
}

// What the manifest says the extension may ask for later. Unlike readPermissionSet it passes over
// a missing list or an entry that is not text instead of failing, so one odd entry does not take
// the others away. Both lists are sorted by content: "tabs" goes to the permissions, and text that
// parses as a match pattern to the origins.
PermissionSet optionalPermissions(const Bundle& bundle) {
    PermissionSet set;
    for (const char* key : {"optional_permissions", "optional_host_permissions"}) {
        auto list = bundle.manifest().find(key);
        if (list == bundle.manifest().end() || !list->is_array()) continue;
        for (const json& item : *list) {
            if (!item.is_string()) continue;
            const std::string text = item.get<std::string>();
            // Version 2 lists hosts among the permissions.
            if (MatchPattern::parse(text)) set.origins.insert(text);
            else set.permissions.insert(text);
        }
    }
    return set;
}

// Tells whether all of the set is granted already; the first thing missing makes it false. An
// empty set has nothing missing, so the answer is true.
bool holds(const ContextSpec& context, const PermissionSet& set) {
    for (const std::string& permission : set.permissions)
        if (!context.grantedPermissions.contains(permission)) return false;
    // Each origin has to be covered by one grant on its own. Several narrower grants that cover it
    // together do not count.
    for (const std::string& origin : set.origins) {
        // Parsed again because the set holds plain text, and the scheme is needed below. Text that
        // does not parse counts as not held.
        auto wanted = MatchPattern::parse(origin);
        // A grant covers the origin when it has the same text, when it matches all addresses, or
        // when it matches all hosts under "*" or the wanted scheme. A grant for all hosts over
        // https thus covers one host over https but not over http. Other overlaps are not worked
        // out, so a grant for a domain does not cover a pattern written differently within it.
        const bool held = wanted && std::ranges::any_of(context.grantedMatchPatterns, [&](const MatchPattern& grant) {
            return grant.string() == origin || grant.matchesAllURLs() ||
                   (grant.matchesAllHosts() && (grant.scheme() == "*" || grant.scheme() == wanted->scheme()));
        });
        if (!held) return false;
    }
    return true;
}

// ---- The background page --------------------------------------------------------------------

std::string generatedBackgroundPage(const Background& background) {
    // Makes a path fit for a quoted attribute. The slashes are stripped and one is put back, since
    // an address beginning with "//" would be read as a host name. The three escaped characters
    // are those that could end the value, start an entity or look like a tag.
    auto attribute = [](const std::string& path) {
        std::string escaped;
        // The order of the cases does not matter, because each character is looked at once: an
        // ampersand that comes from an escape is not escaped again.
        for (char c : withoutLeadingSlashes(path)) {
            switch (c) {
            case '&': escaped += "&amp;"; break;
            case '"': escaped += "&quot;"; break;
            case '<': escaped += "&lt;"; break;
            default: escaped += c;
            }
        }
        return "/" + escaped;
    };
    // The charset also serves the scripts: one that declares none of its own is decoded with the
    // page's, so UTF-8 text in an extension's script stays readable.
    std::string page = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n";
    // The script elements carry neither async nor defer, so they run one after another in the
    // manifest's order, and a later script can use what an earlier one defined. Listeners they add
    // at once are in place before the load event, when the bridge reports them.
    if (background.kind == Background::Kind::scripts) {
        for (const std::string& script : background.scripts)
            page += "<script src=\"" + attribute(script) + "\"></script>\n";
    } else if (background.kind == Background::Kind::serviceWorker) {
        // The worker is started by the page's host script, which the runtime adds.
    } else {
        // Empty text says that there is no background, which generatedBackgroundFile turns into
        // none. A service worker instead gets the page without scripts.
        return {};
    }
    return page;
}

}  // namespace qv::qx
