// Kestrova update script: the page's side of the update service. It draws the update dot on the
// logo and the update cards, and sends the user's choices to the native side as "ksv" messages;
// the native side answers with "ksvUpdate" events. Every text from outside (versions, notes,
// messages, paths) is inserted as text, never as markup.
(function () {
  'use strict';

  // Filled in when the plug-in serves the script; a copy opened on its own keeps the defaults.
  const served = (v, fallback) => (v.indexOf('__') === 0 ? fallback : v);
  const SITE_HOST = served('__KSV_SITE_HOST__', 'kestrova.com');
  const PLATFORM = served('__KSV_PLATFORM__', 'mac');
  const ON_MAC = PLATFORM === 'mac';

  const backend = () => (window.__JUCE__ && window.__JUCE__.backend) || null;

  let options = { logo: null, name: 'This plugin', version: '', also: [], checkButton: [] };
  let lastInfo = null;
  let card = null;           // the open card, at most one
  let cardIsDownload = false;
  let dismissed = false;
  let downloading = false;
  let returnFocus = null;
  let stopPressed = false;

  function send(type) {
    const b = backend();
    if (b) b.emitEvent('ksv', { type });
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  function resolve(x) {
    if (!x) return null;
    if (typeof x === 'string') return document.querySelector(x);
    return x;
  }

  function list(x) {
    if (!x) return [];
    if (typeof x === 'string') return Array.from(document.querySelectorAll(x));
    if (Array.isArray(x) || (typeof x.length === 'number' && typeof x !== 'function')) return Array.from(x).map(resolve).filter(Boolean);
    return [x];
  }

  function logoEl() { return resolve(options.logo); }

  const CSS = `
:root { --ksv-accent: #F8A153; --ksv-ring: #050810; --ksv-bg: rgba(10,16,30,.97); --ksv-fg: #E8EEF8; --ksv-line: rgba(25,206,244,.35); }
.ksv-logo { cursor: pointer; position: relative; }
.ksv-dot { position: absolute; top: -4px; right: -6px; width: 9px; height: 9px; border-radius: 50%;
  background: var(--ksv-accent); box-shadow: 0 0 0 2px var(--ksv-ring), 0 0 8px var(--ksv-accent);
  pointer-events: none; animation: ksv-pulse 2.4s ease-in-out 3; }
/* Three pulses, then the dot rests: a window nobody touches repaints nothing. */
@keyframes ksv-pulse { 0%, 100% { transform: scale(1); opacity: 1; } 50% { transform: scale(.8); opacity: .75; } }
.ksv-card { position: fixed; z-index: 9999; max-width: min(360px, calc(100vw - 24px)); box-sizing: border-box;
  padding: 12px 14px; border-radius: 10px; background: var(--ksv-bg); color: var(--ksv-fg);
  border: 1px solid var(--ksv-line); font: 13px/1.4 -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif;
  user-select: none; -webkit-user-select: none; opacity: 0; transform: translateY(-4px);
  transition: opacity .18s ease, transform .18s ease; box-shadow: 0 10px 30px rgba(0,0,0,.45); }
.ksv-card.on { opacity: 1; transform: translateY(0); }
.ksv-card.ksv-closing { opacity: 0; transform: translateY(-4px); }
.ksv-card p { margin: 0 0 8px; }
.ksv-notes { color: var(--ksv-fg); opacity: .8; white-space: pre-wrap; max-height: 140px; overflow: auto; }
.ksv-ver { opacity: .7; font-size: 12px; }
.ksv-row { display: flex; flex-wrap: wrap; gap: 8px; margin-top: 10px; }
.ksv-row button { font: inherit; padding: 5px 11px; border-radius: 6px; border: 1px solid var(--ksv-line);
  background: transparent; color: var(--ksv-fg); cursor: pointer; }
.ksv-row button:focus-visible { outline: 2px solid #19CEF4; outline-offset: 2px; }
.ksv-row button:disabled { opacity: .5; cursor: default; }
.ksv-go { background: linear-gradient(90deg, #19CEF4, #F8A153) !important; color: #050810 !important; font-weight: 700; border: 0 !important; }
.ksv-bar { height: 4px; border-radius: 2px; background: rgba(255,255,255,.12); overflow: hidden; margin: 8px 0 2px; }
.ksv-bar i { display: block; height: 100%; width: 0; background: linear-gradient(90deg, #19CEF4, #F8A153); transition: width .2s ease; }
.ksv-pct { font-variant-numeric: tabular-nums; }
`;

  function injectCss() {
    if (document.getElementById('ksv-css')) return;
    const s = document.createElement('style');
    s.id = 'ksv-css';
    s.textContent = CSS;
    (document.head || document.documentElement).appendChild(s);
  }

  // ---- cards ------------------------------------------------------------------------------
  function place() {
    if (!card) return;
    const w = card.offsetWidth, h = card.offsetHeight;
    // The page may draw itself scaled (its body transformed): positions are in the body's pixels.
    const s = document.body.getBoundingClientRect().width / (document.body.offsetWidth || 1) || 1;
    const vw = window.innerWidth / s, vh = window.innerHeight / s;
    const logo = logoEl();
    let left = 12, top = 12;
    if (logo) {
      const b = logo.getBoundingClientRect();
      const r = { left: b.left / s, top: b.top / s, bottom: b.bottom / s };
      left = Math.max(12, Math.min(r.left, vw - w - 12));
      top = r.bottom + 8;
      if (top + h > vh - 12) top = Math.max(12, r.top - h - 8);
    }
    card.style.left = left + 'px';
    card.style.top = top + 'px';
  }

  function closeCard(forced) {
    if (!card) return;
    if (cardIsDownload && !forced) return;
    if (downloading && !forced) return;
    const c = card;
    const hadFocus = c.contains(document.activeElement);
    card = null;
    cardIsDownload = false;
    if (forced) {
      c.remove();
    } else {
      c.classList.remove('on');
      c.classList.add('ksv-closing');
      setTimeout(() => c.remove(), 200);
    }
    if (hadFocus && returnFocus && document.contains(returnFocus)) {
      try { returnFocus.focus({ preventScroll: true }); } catch (e) { /* gone */ }
    }
    if (!card) returnFocus = null;
  }

  function button(label, tip, onClick, cls) {
    const b = el('button', cls || '', label);
    b.type = 'button';
    if (tip) { b.title = tip; b.dataset.tip = tip; }
    b.addEventListener('click', (e) => { e.stopPropagation(); onClick(b); });
    return b;
  }

  function showCard(title, fill, isDownload) {
    if (!card) returnFocus = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;
    const keep = returnFocus;
    closeCard(true);
    returnFocus = keep;
    const c = el('div', 'ksv-card');
    c.setAttribute('role', 'dialog');
    c.setAttribute('aria-label', title || (options.name + ' update'));
    c.setAttribute('aria-live', 'polite');
    fill(c);
    c.addEventListener('pointerdown', (e) => e.stopPropagation());
    c.addEventListener('click', (e) => e.stopPropagation());
    document.body.appendChild(c);
    card = c;
    cardIsDownload = !!isDownload;
    place();
    const first = c.querySelector('button');
    if (first) { try { first.focus({ preventScroll: true }); } catch (e) { /* ignore */ } }
    requestAnimationFrame(() => c.classList.add('on'));
    return c;
  }

  // A bold headline followed by plain text, both as text.
  function headline(bold, rest) {
    const p = el('p');
    p.appendChild(el('b', '', bold));
    if (rest) p.appendChild(document.createTextNode(rest));
    return p;
  }

  function row(...buttons) {
    const r = el('div', 'ksv-row');
    buttons.forEach((b) => r.appendChild(b));
    return r;
  }

  function installedLine(c) {
    if (options.version) c.appendChild(el('p', 'ksv-ver', 'Installed: ' + options.version));
  }

  // ---- the dot ----------------------------------------------------------------------------
  function setDot(on) {
    const logo = logoEl();
    if (!logo) return;
    const existing = logo.querySelector(':scope > .ksv-dot');
    if (on && !existing) logo.appendChild(el('span', 'ksv-dot'));
    if (!on && existing) existing.remove();
  }

  // ---- the cards themselves ---------------------------------------------------------------
  function offerCard(i) {
    const name = options.name;
    showCard(name + ' update', (c) => {
      c.appendChild(headline(name + ' ' + i.latest, ' is out. You have ' + i.current + '.'));
      if (i.notes) c.appendChild(el('p', 'ksv-notes', i.notes));
      const skip = button('Skip this version',
        i.osTooOld ? "Don't offer " + i.latest + ' again.' : "Don't offer " + i.latest + ' again. A newer version will still be offered.',
        () => { send('skip'); dismissed = true; setDot(false); closeCard(false); });
      if (i.osTooOld) {
        c.appendChild(el('p', '', 'It needs macOS ' + i.minMacOS + ' or newer, so ' + name + ' ' + i.current + ' stays as it is on this Mac.'));
        c.appendChild(row(button('OK', 'Close', () => { dismissed = true; closeCard(false); }), skip));
        return;
      }
      const main = i.canInstall
        ? button('Update now',
            ON_MAC ? 'Downloads the signed Kestrova installer, checks it, and opens it. Save your project first.'
                   : 'Downloads the Kestrova package, checks it, and opens its folder. Save your project first.',
            () => { downloading = true; stopPressed = false; send('install'); downloadCard(0, i.bytes); }, 'ksv-go')
        : button('Get it', 'Opens the page where you can download it.', () => { send('open'); closeCard(false); }, 'ksv-go');
      c.appendChild(row(main,
        button('Later', 'Hide this until you open the plugin again.', () => { dismissed = true; closeCard(false); }),
        skip));
    });
  }

  function percentOf(got, total) {
    return total > 0 ? Math.min(100, Math.round(100 * got / total)) : 0;
  }

  function downloadCard(got, total) {
    showCard(options.name + ' download', (c) => {
      c.appendChild(el('p', 'ksv-line', 'Downloading…'));
      const bar = el('div', 'ksv-bar');
      bar.setAttribute('role', 'progressbar');
      bar.setAttribute('aria-label', 'Download');
      bar.setAttribute('aria-valuenow', '0');
      bar.appendChild(el('i'));
      c.appendChild(bar);
      c.appendChild(row(button('Stop', 'Stops the download. Nothing is installed.', (b) => {
        send('cancel');
        stopPressed = true;
        c.querySelector('.ksv-line').textContent = 'Stopping…';
        b.disabled = true;
      }, 'ksv-stop')));
    }, true);
    progress(got, total);
  }

  function progress(got, total) {
    if (!card || !cardIsDownload) return;
    const pct = percentOf(got, total);
    const bar = card.querySelector('.ksv-bar');
    bar.setAttribute('aria-valuenow', String(pct));
    bar.querySelector('i').style.width = pct + '%';
    if (!stopPressed) card.querySelector('.ksv-line').textContent = total > 0 ? 'Downloading… ' + pct + '%' : 'Downloading…';
  }

  function simpleCard(title, build) {
    showCard(title, (c) => { build(c); c.appendChild(row(button('OK', 'Close', () => closeCard(false)))); });
  }

  function menuCard() {
    const name = options.name;
    showCard(name + ' menu', (c) => {
      c.appendChild(row(
        button('Open ' + name + "'s page", 'Opens it on ' + SITE_HOST + '.', () => { send('open'); closeCard(false); }),
        button('Check for updates', options.version ? 'You have ' + options.version + '.' : 'Checks ' + SITE_HOST + ' now.', () => check())));
    });
  }

  function check() {
    if (downloading) return;
    send('check');
    showCard(options.name + ' updates', (c) => {
      c.appendChild(el('p', '', 'Checking for a newer ' + options.name + '…'));
      installedLine(c);
    });
  }

  // ---- native events ----------------------------------------------------------------------
  function onEvent(event) {
    if (!event || typeof event !== 'object') return;
    const name = options.name;
    switch (event.type) {
      case 'info': {
        lastInfo = event;
        const out = !!(event.ok && event.newer && !event.skipped);
        setDot(out);
        if (event.current) options.version = String(event.current);
        if (event.auto) {
          if (out && !dismissed && !downloading) offerCard(event);
        } else if (event.newer) {
          offerCard(event);
        } else {
          simpleCard(name + ' updates', (c) => {
            c.appendChild(el('p', '', 'You have the newest ' + name + '.'));
            c.appendChild(el('p', 'ksv-ver', 'Installed: ' + (event.current || options.version)));
          });
        }
        break;
      }
      case 'progress':
        if (downloading) progress(Number(event.got) || 0, Number(event.total));
        break;
      case 'installerOpened':
        downloading = false;
        setDot(false);
        closeCard(true);
        simpleCard(name + ' update', (c) => {
          if (ON_MAC) {
            c.appendChild(headline('Installer is open.', ' Follow its steps, then quit your DAW (Logic, Live, Cubase...) and open your project again to use '
              + name + ' ' + event.latest + '.'));
          } else {
            c.appendChild(headline('Download checked.', ' ' + name + ' ' + event.latest + ' is in ' + event.file
              + '. Its folder is open: install it from there, then restart your host and open your project again.'));
          }
        });
        break;
      case 'error':
        downloading = false;
        closeCard(true);
        if (event.stage === 'check') {
          // A site that answered (with an error, too slowly, or with something unreadable) is
          // said as the native side saw it; no answer at all is a site out of reach.
          const said = event.reason && event.message ? String(event.message)
            : "Couldn't reach " + SITE_HOST + ' to check for updates. ' + name + ' keeps working as it is.';
          showCard(name + ' updates', (c) => {
            c.appendChild(el('p', '', said));
            installedLine(c);
            c.appendChild(row(button('Retry', 'Check again now.', () => check(), 'ksv-go'), button('OK', 'Close', () => closeCard(false))));
          });
        } else {
          simpleCard(name + ' update', (c) => {
            c.appendChild(el('p', '', event.message ? String(event.message) : 'Something went wrong. Nothing was installed.'));
          });
        }
        break;
      default:
        break;
    }
  }

  // ---- init -------------------------------------------------------------------------------
  function init(opts) {
    options = Object.assign({}, options, opts || {});
    injectCss();
    const name = options.name;
    const logos = [logoEl()].concat(list(options.also)).filter(Boolean);
    logos.forEach((logo) => {
      logo.classList.add('ksv-logo');
      if (!logo.hasAttribute('tabindex')) logo.setAttribute('tabindex', '0');
      logo.setAttribute('role', 'link');
      const tip = 'Opens ' + name + "'s page on " + SITE_HOST + '. Right-click: Check for updates.';
      logo.title = tip;
      logo.dataset.tip = tip;
      const go = (e) => { e.preventDefault(); send('open'); send('auto'); };
      logo.addEventListener('click', go);
      logo.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') go(e); });
      logo.addEventListener('contextmenu', (e) => { e.preventDefault(); e.stopPropagation(); menuCard(); });
    });
    list(options.checkButton).forEach((b) => {
      const tip = 'Checks ' + SITE_HOST + ' for a newer version now.';
      b.title = tip;
      b.dataset.tip = tip;
      b.addEventListener('click', (e) => { e.preventDefault(); check(); });
    });
    const b = backend();
    if (b) b.addEventListener('ksvUpdate', onEvent);
    document.addEventListener('pointerdown', (e) => { if (card && !card.contains(e.target)) closeCard(false); }, true);
    window.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || !card) return;
      e.stopImmediatePropagation();
      e.preventDefault();
      if (!downloading && !cardIsDownload) closeCard(false);
    }, true);
    window.addEventListener('resize', place);
    send('auto');
  }

  window.KestrovaUpdate = {
    init,
    check,
    version: '1.0.1',
    _onEvent: onEvent,
    _state: () => lastInfo,
  };
})();
