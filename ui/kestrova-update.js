// Kestrova update script: the page's side of the update service. This first version loads,
// registers for the native side's "ksvUpdate" events, asks for the cached answer at start and
// offers check(); the update cards come with the update service itself.
(function () {
  'use strict';

  const backend = () => (window.__JUCE__ && window.__JUCE__.backend) || null;
  let options = { logo: null, name: 'This plugin', version: '', also: [], checkButton: [] };
  let lastInfo = null;

  function send(type) {
    const b = backend();
    if (b) b.emitEvent('ksv', { type });
  }

  function onEvent(event) {
    if (event && typeof event === 'object' && event.type === 'info') lastInfo = event;
  }

  window.KestrovaUpdate = {
    version: '1.0.1',
    init(opts) {
      options = Object.assign({}, options, opts || {});
      const b = backend();
      if (b) b.addEventListener('ksvUpdate', onEvent);
      send('auto');
    },
    check() { send('check'); },
    _onEvent: onEvent,
    _state: () => lastInfo,
  };
})();
