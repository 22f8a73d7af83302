// The host end of the page's Web MIDI channel.
//
// Runs at document start in the host's own script world, the only world where
// the web view's message handler "vornixMidi" exists, so the page never sees a
// host object. When the page-world script asks for it (a cancelable
// "vornix-midi-channel" event on the window, which it dispatches before any
// page script runs), this script cancels the event to say that it is there and
// hands over one end of a fresh MessageChannel, once per document. The two
// scripts start in no fixed order, so this one announces itself on starting
// ("vornix-midi-relay"), which brings the request when it came too early. Each
// request that arrives there, { id, message }, goes to the host unchanged, and
// its reply comes back as { id, value } or { id, error }.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const host = handlers && handlers.vornixMidi;
  if (!host) return;
  let given = false;

  function answer(port, { data }) {
    if (!data || typeof data !== 'object' || !Number.isSafeInteger(data.id)) return;
    const { id, message } = data;
    let reply;
    try {
      reply = host.postMessage(message);
    } catch (error) {
      reply = Promise.reject(error);
    }
    Promise.resolve(reply).then(
      (value) => port.postMessage({ id, value }),
      (error) => port.postMessage({ id, error: String(error?.message ?? error) }),
    );
  }

  window.addEventListener('vornix-midi-channel', (event) => {
    if (given) return;
    given = true;
    event.preventDefault();
    const channel = new MessageChannel();
    channel.port1.onmessage = (event) => answer(channel.port1, event);
    // The message goes to this document's window only; the page-world script
    // takes it before any page listener can.
    window.postMessage({ vornixMidiChannel: true }, '*', [channel.port2]);
  });
  // For a page-world script that started first and found no relay yet.
  window.dispatchEvent(new Event('vornix-midi-relay'));
})();
