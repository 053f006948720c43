// The page's native bridge: window.__JUCE__.backend with addEventListener, removeEventListener
// and emitEvent, carried over the plug-in's loopback server. Loaded before the page's own
// scripts; the server puts window.__VT_BOOT__ (the kept preferences) in front of it.
//
// Page to native: events are queued as JSON text when they are emitted and sent in order, one
// POST at a time carrying everything queued, numbered so that a batch sent again after a lost
// answer is not handled twice; a batch the plug-in is too busy for (503) goes again later, and
// events it refuses are reported to the page ("__refused"). Native to page: one Server-Sent
// Events stream; a reconnecting stream resumes after the last event it saw.
(function () {
  'use strict';

  const boot = window.__VT_BOOT__ || {};
  const isPref = (k) => typeof k === 'string' && (k.startsWith('vt-') || k.startsWith('vt.'));

  //--------------------------------------------------------------------------------------------
  // Page to native
  // A batch stays well inside what the server reads in one request: its bytes, and its JSON
  // values (the server counts every list, object, element and member).
  const MAX_BATCH_BYTES = 1 << 20;
  const MAX_BATCH_VALUES = 32768;
  const pageId = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const queue = [];          // { name, text: JSON of [name, payload], values: at most its JSON values }
  let seq = 0;               // number of the first queued event
  let inFlight = false;
  let streamOpen = false;
  let retryDelay = 0;

  // Never fewer than the server counts: every comma, bracket and brace, also inside texts.
  function valuesIn(text) {
    let n = 1;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c === 44 || c === 91 || c === 123) n++;
    }
    return n;
  }

  // Events the native side could not take are not dropped quietly: the console says so, and
  // the page hears of them through its listeners of "__refused" ({ reason, status, events }).
  function refused(reason, status, names) {
    const info = { reason, status, events: names };
    console.error('Vantrel: the plug-in refused ' + names.length + ' event(s) (' + reason + ', status ' + status + '): ' +
                  names.slice(0, 10).join(', '));
    deliver('__refused', info);
  }

  function enqueue(name, payload) {
    let text;
    try {
      text = JSON.stringify([String(name), payload === undefined ? null : payload]);
    } catch (e) {
      console.error('Vantrel: event "' + name + '" cannot be sent:', e);
      deliver('__refused', { reason: 'not JSON', status: 0, events: [String(name)] });
      return;
    }
    queue.push({ name: String(name), text, values: valuesIn(text) });
    pump();
  }

  function pump() {
    if (inFlight || !streamOpen || queue.length === 0) return;

    let count = 0, bytes = 0, values = 0;
    while (count < queue.length &&
           (count === 0 || (bytes + queue[count].text.length < MAX_BATCH_BYTES && values + queue[count].values < MAX_BATCH_VALUES))) {
      bytes += queue[count].text.length + 1;
      values += queue[count].values;
      count++;
    }

    const sent = queue.slice(0, count);
    const body = '{"page":' + JSON.stringify(pageId) + ',"seq":' + seq + ',"events":[' +
                 sent.map((q) => q.text).join(',') + ']}';
    inFlight = true;

    fetch('events', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body, cache: 'no-store' })
      .then(async (response) => {
        // 503 or 429: the plug-in is busy; the same batch goes again later, in order.
        if (response.status === 503 || response.status === 429) {
          const after = Number(response.headers.get('Retry-After'));
          retryDelay = Math.min(5000, Math.max(retryDelay ? retryDelay * 2 : 100, after > 0 ? after * 1000 : 0));
          return;
        }
        // 413: larger than the server takes; 400: unreadable. Either can never be sent.
        if (response.ok || response.status === 413 || response.status === 400) {
          queue.splice(0, count);
          seq += count;
          retryDelay = 0;
          const names = sent.map((q) => q.name);
          if (response.status === 413) refused('too large', 413, names);
          else if (response.status === 400) refused('unreadable', 400, names);
          else if (response.status === 200) {
            let answer = null;
            try { answer = await response.json(); } catch (e) { answer = null; }
            if (answer && answer.dropped > 0) refused(answer.dropped + ' unreadable', 200, names);
          }
          return;
        }
        throw new Error('status ' + response.status);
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

  // Keys typed into the window reach the web view's own process, never the host. Backspace and
  // forward delete outside a text field do nothing (no history step back, nothing deleted);
  // in the page's text fields every key types as usual.
  const inTextField = (t) => !!t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable === true);
  window.addEventListener('keydown', (e) => {
    if ((e.key === 'Backspace' || e.key === 'Delete') && !inTextField(e.target)) e.preventDefault();
  }, true);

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
