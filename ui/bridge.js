// The page's native bridge: window.__JUCE__.backend with addEventListener, removeEventListener
// and emitEvent, carried over the plug-in's loopback server. Loaded before the page's own
// scripts; the server puts window.__VT_BOOT__ (the kept preferences) in front of it.
//
// Page to native: events are queued as JSON text when they are emitted and sent in order, one
// POST at a time carrying everything queued, numbered so that a batch sent again after a lost
// answer is not handled twice. Native to page: one Server-Sent Events stream; a reconnecting
// stream resumes after the last event it saw.
(function () {
  'use strict';

  const boot = window.__VT_BOOT__ || {};
  const isPref = (k) => typeof k === 'string' && (k.startsWith('vt-') || k.startsWith('vt.'));

  //--------------------------------------------------------------------------------------------
  // Page to native
  const MAX_BATCH_BYTES = 1 << 20;
  const pageId = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const queue = [];          // JSON texts of [name, payload]
  let seq = 0;               // number of the first queued event
  let inFlight = false;
  let streamOpen = false;
  let retryDelay = 0;

  function enqueue(name, payload) {
    let text;
    try {
      text = JSON.stringify([String(name), payload === undefined ? null : payload]);
    } catch (e) {
      console.error('Vantrel: event "' + name + '" cannot be sent:', e);
      return;
    }
    queue.push(text);
    pump();
  }

  function pump() {
    if (inFlight || !streamOpen || queue.length === 0) return;

    let count = 0, bytes = 0;
    while (count < queue.length && (count === 0 || bytes + queue[count].length < MAX_BATCH_BYTES)) {
      bytes += queue[count].length + 1;
      count++;
    }

    const body = '{"page":' + JSON.stringify(pageId) + ',"seq":' + seq + ',"events":[' +
                 queue.slice(0, count).join(',') + ']}';
    inFlight = true;

    fetch('events', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body, cache: 'no-store' })
      .then((response) => {
        // 413: a single event larger than the server takes; it can never be sent.
        if (response.ok || response.status === 413 || response.status === 400) {
          queue.splice(0, count);
          seq += count;
          retryDelay = 0;
        } else {
          throw new Error('status ' + response.status);
        }
      })
      .catch(() => {
        retryDelay = Math.min(2000, retryDelay ? retryDelay * 2 : 100);
      })
      .finally(() => {
        inFlight = false;
        if (retryDelay) setTimeout(pump, retryDelay); else pump();
      });
  }

  //--------------------------------------------------------------------------------------------
  // Native to page
  const listeners = new Map();  // name -> Map(id -> function)
  let nextListenerId = 1;

  function deliver(name, payload) {
    const list = listeners.get(name);
    if (!list) return;
    for (const fn of Array.from(list.values())) {
      try { fn(payload); } catch (e) { console.error('Vantrel: listener of "' + name + '" failed:', e); }
    }
  }

  function openStream() {
    const source = new EventSource('events');
    source.onopen = () => { streamOpen = true; pump(); };
    source.onmessage = (e) => {
      let message;
      try { message = JSON.parse(e.data); } catch (err) { return; }
      if (!Array.isArray(message) || typeof message[0] !== 'string') return;
      if (message[0] === '__reload') { location.reload(); return; }
      deliver(message[0], message[1]);
    };
    // EventSource reconnects by itself (with Last-Event-ID), unless the server refused it.
    source.onerror = () => {
      if (source.readyState === EventSource.CLOSED) setTimeout(openStream, 1000);
    };
  }

  //--------------------------------------------------------------------------------------------
  // Preferences: the page's "vt-" and "vt." keys live in the user folder, since the web view's
  // local storage belongs to an address whose port changes with every window.
  function notePrefs(set, remove) {
    enqueue('__prefs', { set, remove });
  }

  (function keepPrefs() {
    let store = null;
    try { store = window.localStorage; store.getItem('vt-'); } catch (e) { store = null; }

    if (!store) {
      // No local storage at all: give the page one that lives as long as the page, backed
      // by the same kept keys.
      const data = new Map();
      store = {
        get length() { return data.size; },
        key(i) { return Array.from(data.keys())[i] ?? null; },
        getItem(k) { k = String(k); return data.has(k) ? data.get(k) : null; },
        setItem(k, v) { k = String(k); v = String(v); data.set(k, v); if (isPref(k)) notePrefs({ [k]: v }, []); },
        removeItem(k) { k = String(k); data.delete(k); if (isPref(k)) notePrefs({}, [k]); },
        clear() { const gone = Array.from(data.keys()).filter(isPref); data.clear(); if (gone.length) notePrefs({}, gone); },
      };
      for (const k of Object.keys(boot.prefs || {})) data.set(k, String(boot.prefs[k]));
      try { Object.defineProperty(window, 'localStorage', { value: store, configurable: true }); } catch (e) {}
      return;
    }

    const proto = Object.getPrototypeOf(store);
    const setItem = proto.setItem, removeItem = proto.removeItem, clear = proto.clear;

    // The kept keys win over whatever this address held before.
    const kept = boot.prefs || {};
    for (let i = store.length - 1; i >= 0; i--) {
      const k = store.key(i);
      if (isPref(k) && !Object.prototype.hasOwnProperty.call(kept, k)) removeItem.call(store, k);
    }
    for (const k of Object.keys(kept)) {
      try { setItem.call(store, k, String(kept[k])); } catch (e) {}
    }

    proto.setItem = function (k, v) {
      setItem.call(this, k, v);
      if (this === store && isPref(String(k))) notePrefs({ [String(k)]: String(v) }, []);
    };
    proto.removeItem = function (k) {
      removeItem.call(this, k);
      if (this === store && isPref(String(k))) notePrefs({}, [String(k)]);
    };
    proto.clear = function () {
      const gone = [];
      if (this === store) for (let i = 0; i < this.length; i++) if (isPref(this.key(i))) gone.push(this.key(i));
      clear.call(this);
      if (gone.length) notePrefs({}, gone);
    };
  })();

  //--------------------------------------------------------------------------------------------
  // The page takes no drops: a file dropped on the window must not replace the page.
  for (const type of ['dragover', 'drop']) {
    window.addEventListener(type, (e) => {
      if (!e.defaultPrevented) e.preventDefault();
    });
  }

  const backend = {
    addEventListener(name, fn) {
      name = String(name);
      if (!listeners.has(name)) listeners.set(name, new Map());
      const id = nextListenerId++;
      listeners.get(name).set(id, fn);
      return [name, id];
    },
    removeEventListener(registration) {
      if (!Array.isArray(registration)) return;
      const list = listeners.get(registration[0]);
      if (list) list.delete(registration[1]);
    },
    emitEvent(name, payload) {
      enqueue(name, payload);
    },
  };

  window.__JUCE__ = { backend, initialisationData: {} };
  openStream();
})();
